/*
 * Checks region.h against its contract: the shape of the explicit table, silent resolution of
 * mapped names, the prefix fallback with its single debug event, and the choice of the most
 * frequent name with byte-wise tie-breaking. Log output is caught per case with LogCapture, so
 * event counts are exact.
 */
#include "common/region.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"

namespace zorv_pellux_common::region {
namespace {

const std::vector<std::string_view> kSupported = {
    kDefaultRegion, kNorthAmericaEast,     kCanada,
    kEuropeFirst,   kEuropeSecond,         kEuropeCentral,
    kAsiaPacificSouthEast, kAsiaPacificNorthEast,
};

// Set insertion catches duplicate names. The length and '-'-at-index-2 checks keep every name in
// the table in a shape by_prefix can read.
TEST(RegionTest, ExplicitMapShape) {
  std::map<std::string_view, int> per_target;
  std::set<std::string_view> names;
  for (const auto& alias : explicit_map()) {
    EXPECT_TRUE(names.insert(alias.name).second) << "duplicate " << alias.name;
    const std::size_t len = alias.name.size();
    EXPECT_TRUE(len == 9 || len == 10 || len == 12 || len == 13 || len == 14) << alias.name;
    EXPECT_EQ(alias.name[2], '-') << alias.name;
    ++per_target[alias.target];
  }
  // 30 names, and the per-target counts below add up to the same total: 4+3+1+3+7+4+5+3.
  EXPECT_EQ(names.size(), 30u);
  const std::map<std::string_view, int> expected = {
      {kNorthAmericaEast, 4}, {kDefaultRegion, 3}, {kCanada, 1},
      {kEuropeFirst, 3},      {kEuropeSecond, 7},  {kEuropeCentral, 4},
      {kAsiaPacificSouthEast, 5}, {kAsiaPacificNorthEast, 3},
  };
  EXPECT_EQ(per_target, expected);
}

TEST(RegionTest, MappedNamesResolveSilently) {
  pellux_testing::LogCapture capture;
  EXPECT_EQ(resolve_region(std::nullopt), kDefaultRegion);
  for (std::string_view s : kSupported) EXPECT_EQ(resolve_region(s), s);
  for (const auto& alias : explicit_map()) EXPECT_EQ(resolve_region(alias.name), alias.target);
  // No events means neither the default case nor any mapped name took the fallback.
  EXPECT_TRUE(capture.events().empty());
}

// A fresh capture per case makes exactly one event the expected count. "eu-west-1 " still starts
// with "eu-" and resolves to kEuropeFirst, while a leading space changes the head and falls to the
// default.
TEST(RegionTest, PrefixFallbackLogsAtDebug) {
  struct Case {
    std::string name;
    std::string_view expected;
  } cases[] = {
      {"eu-new-9", kEuropeFirst},
      {"ap-new-9", kAsiaPacificSouthEast},
      {"us-new-9", kDefaultRegion},
      {"me-new-9", kEuropeSecond},
      {"af-", kEuropeSecond},
      {"il-x", kEuropeSecond},
      {"sa-new-9", kNorthAmericaEast},
      {"ca-", kCanada},
      {"ca-anything at all", kCanada},
      {"cax-central-1", kDefaultRegion},
      {"ca_central-1", kDefaultRegion},
      {"cn-north-1", kDefaultRegion},
      {"EU-WEST-1", kDefaultRegion},  // no case folding
      {"Eu-west-1", kDefaultRegion},
      {" eu-west-1", kDefaultRegion},  // no trimming
      {"eu-west-1 ", kEuropeFirst},
      {"", kDefaultRegion},
      {"e", kDefaultRegion},
      {"eu", kDefaultRegion},
      {"eu-central-10", kEuropeFirst},   // 13 bytes, not in the map
      {"ap-southeast-10", kAsiaPacificSouthEast},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pellux_testing::LogCapture capture;
    EXPECT_EQ(resolve_region(c.name), c.expected);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, logging::Level::Debug);
    EXPECT_EQ(events[0].target, "zorv_pellux_common::region");
    EXPECT_EQ(events[0].message, "Region not in explicit map, used prefix fallback");
    EXPECT_EQ(events[0].field("region"), c.name);
    EXPECT_EQ(events[0].field("resolved"), c.expected);
  }
}

TEST(RegionTest, SelectEndpointRegion) {
  using V = std::vector<std::string>;
  struct Case {
    V names;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{"x", "y", "x"}, "x"},
      {{"y", "x"}, "x"},
      {{"x", "y"}, "x"},
      {{"b", "a", "b", "a", "c", "c", "c"}, "c"},
      {{""}, ""},
      {{"", "a"}, ""},           // the empty text sorts first
      {{"ab", "a"}, "a"},        // a prefix sorts first
      {{"eu-west-1", "EU-WEST-1"}, "EU-WEST-1"},  // upper case sorts first, distinct
      {{"\xc3\xa9", "z"}, "z"},  // byte-wise: 0xC3 after 'z'
  };
  // Beyond the value, each result is checked by pointer identity with data(), proving it is a view
  // into the list and not a copy.
  for (const auto& c : cases) {
    const auto got = select_endpoint_region(c.names);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(*got, *c.expected);
    // The result is a view of one of the given texts.
    bool points_into_list = false;
    for (const auto& n : c.names) points_into_list |= got->data() == n.data();
    EXPECT_TRUE(points_into_list);
  }
}

}  // namespace
}  // namespace zorv_pellux_common::region
