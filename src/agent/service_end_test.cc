#include "agent/service_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "fake_clock.h"

namespace ovra_vpn_client_agent {
namespace {

using namespace std::chrono_literals;
using pellux_testing::FakeClock;

// The wait lasts as long as the service until its code is known, then at
// most the limit: a service that never ends leaves the known code.
TEST(ServiceEnd, WaitsForTheServiceAtMostTheLimitOnceTheCodeIsKnown) {
  struct Case {
    const char* name;
    bool ends_before_known;  // the service ends before anything else happens
    bool ends_within_limit;  // after the codes are known, before the limit
    ServiceEnd::Outcome expected;
  };
  const Case cases[] = {
      {"ended with no code known", true, false, {0, true}},
      {"ended after its code was known", false, true, {0, true}},
      {"still running at the limit: the latest known code", false, false, {13, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<FakeClock>(FakeClock::Waits::held);
    ServiceEnd end(clock, 2s);
    if (c.ends_before_known) end.ended(0);
    auto outcome = std::async(std::launch::async, [&] { return end.wait(); });
    if (!c.ends_before_known) {
      // Nothing known yet: the wait has no deadline.
      EXPECT_EQ(outcome.wait_for(20ms), std::future_status::timeout);
      EXPECT_TRUE(clock->pending_deadlines().empty());
      const auto known_at = clock->now();
      end.exit_code_known(12);
      clock->advance(1s);
      end.exit_code_known(13);
      ASSERT_TRUE(clock->wait_for_pending(1));
      // Measured from the first code known.
      EXPECT_EQ(clock->pending_deadlines(), std::vector{known_at + 2s});
      if (c.ends_within_limit) {
        end.ended(0);
      } else {
        clock->advance(999ms);
        EXPECT_EQ(outcome.wait_for(20ms), std::future_status::timeout);
        clock->advance(1ms);
      }
    }
    const auto got = outcome.get();
    EXPECT_EQ(got.code, c.expected.code);
    EXPECT_EQ(got.ended, c.expected.ended);
  }
}

}  // namespace
}  // namespace ovra_vpn_client_agent
