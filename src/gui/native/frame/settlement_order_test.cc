// Settlements that arrive in any order run in the order of their places.
#include "gui/native/frame/settlement_order.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ovra_client_vpn_gui_native::frame {
namespace {

struct Case {
  std::string name;
  std::vector<std::uint64_t> arrivals;
  // How many wait for their turn after each arrival.
  std::vector<std::size_t> held_after;
};

TEST(SettlementOrderTest, RunsSettlementsInPlaceOrderWhateverOrderTheyArriveIn) {
  // Tracing "gaps filled one by one": 2 arrives early and is held (1). 0 runs, but 1 is not yet
  // due, so one is still held (1). 3 is held too (2). 1 runs and releases 2, then 3 (0).
  const std::vector<Case> cases = {
      {"in order", {0, 1, 2, 3}, {0, 0, 0, 0}},
      {"reversed", {3, 2, 1, 0}, {1, 2, 3, 0}},
      {"first last", {1, 2, 3, 0}, {1, 2, 3, 0}},
      {"gaps filled one by one", {2, 0, 3, 1}, {1, 1, 2, 0}},
      {"one late in the middle", {0, 2, 3, 1}, {0, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    SettlementOrder order;
    // All places are taken before any arrival, so each case uses places 0 to 3.
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) EXPECT_EQ(order.place(), i) << c.name;
    std::vector<std::uint64_t> ran;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      const std::uint64_t place = c.arrivals[i];
      // A null env is enough here: the settlements ignore it, and arrive only passes it on.
      order.arrive(nullptr, place, [&ran, place](napi_env) { ran.push_back(place); });
      EXPECT_EQ(order.held(), c.held_after[i]) << c.name << ", after arrival " << i;
    }
    EXPECT_EQ(ran, (std::vector<std::uint64_t>{0, 1, 2, 3})) << c.name;
  }
}

// Places taken between arrivals continue one sequence. Here the third place arrives while the
// second is outstanding, so it is held.
TEST(SettlementOrderTest, PlacesTakenAfterSomeSettledContinueTheSequence) {
  SettlementOrder order;
  std::vector<std::uint64_t> ran;
  auto record = [&ran](std::uint64_t place) { return [&ran, place](napi_env) { ran.push_back(place); }; };
  const std::uint64_t first = order.place();
  order.arrive(nullptr, first, record(first));
  const std::uint64_t second = order.place();
  const std::uint64_t third = order.place();
  order.arrive(nullptr, third, record(third));
  EXPECT_EQ(ran, (std::vector<std::uint64_t>{0}));
  order.arrive(nullptr, second, record(second));
  // The second place runs on arrival and then releases the held third.
  EXPECT_EQ(ran, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(order.held(), 0u);
}

}  // namespace
}  // namespace ovra_client_vpn_gui_native::frame
