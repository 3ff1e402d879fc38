/*
 * Maps region names onto the small set of endpoint regions, first by an exact byte match in a
 * fixed table and then by the name's first three bytes. Only the prefix step logs, at debug.
 * select_endpoint_region separately picks the most frequent name from a list.
 */
#include "common/region.h"

#include <algorithm>
#include <map>

#include "common/log/log.h"

namespace zorv_pellux_common::region {
namespace {

constexpr std::string_view kTarget = "zorv_pellux_common::region";

// Scanned linearly by resolve_region, and the first equal name wins. The region test checks that
// each name appears once.
constexpr RegionAlias kExplicitMap[] = {
    // North America, east.
    {"us-east-1", kNorthAmericaEast},
    {"us-east-2", kNorthAmericaEast},
    {"sa-east-1", kNorthAmericaEast},
    {"mx-central-1", kNorthAmericaEast},
    // North America, west: the default.
    {"us-west-2", kDefaultRegion},
    {"us-west-1", kDefaultRegion},
    {"us-gov-west-1", kDefaultRegion},
    // Canada.
    {"ca-central-1", kCanada},
    // Europe, first.
    {"eu-west-1", kEuropeFirst},
    {"eu-west-2", kEuropeFirst},
    {"eu-isoe-west-1", kEuropeFirst},
    // Europe, second: southern Europe, the Middle East, Africa, India.
    {"eu-south-1", kEuropeSecond},
    {"eu-south-2", kEuropeSecond},
    {"me-south-1", kEuropeSecond},
    {"me-central-1", kEuropeSecond},
    {"af-south-1", kEuropeSecond},
    {"il-central-1", kEuropeSecond},
    {"ap-south-1", kEuropeSecond},
    // Europe, central.
    {"eu-central-1", kEuropeCentral},
    {"eu-central-2", kEuropeCentral},
    {"eu-north-1", kEuropeCentral},
    {"eu-west-3", kEuropeCentral},
    // Asia-Pacific, south-east.
    {"ap-southeast-1", kAsiaPacificSouthEast},
    {"ap-southeast-2", kAsiaPacificSouthEast},
    {"ap-southeast-3", kAsiaPacificSouthEast},
    {"ap-southeast-4", kAsiaPacificSouthEast},
    {"ap-southeast-5", kAsiaPacificSouthEast},
    // Asia-Pacific, north-east.
    {"ap-northeast-1", kAsiaPacificNorthEast},
    {"ap-northeast-2", kAsiaPacificNorthEast},
    {"ap-northeast-3", kAsiaPacificNorthEast},
};

// Tried in this order on the first three bytes.
constexpr RegionAlias kPrefixes[] = {
    {"eu-", kEuropeFirst},  {"ap-", kAsiaPacificSouthEast}, {"us-", kDefaultRegion},
    {"me-", kEuropeSecond}, {"af-", kEuropeSecond},         {"il-", kEuropeSecond},
    {"sa-", kNorthAmericaEast}, {"ca-", kCanada},
};

// Names shorter than three bytes cannot carry a prefix and go to the default. For example,
// "eu-central-10" is not in the table, its head is "eu-", and it resolves to kEuropeFirst.
std::string_view by_prefix(std::string_view name) {
  if (name.size() < 3) return kDefaultRegion;
  const std::string_view head = name.substr(0, 3);
  for (const auto& p : kPrefixes) {
    if (head == p.name) return p.target;
  }
  return kDefaultRegion;
}

}  // namespace

std::span<const RegionAlias> explicit_map() { return kExplicitMap; }

std::string_view resolve_region(std::optional<std::string_view> name) {
  if (!name) return kDefaultRegion;
  for (const auto& alias : kExplicitMap) {
    if (alias.name == *name) return alias.target;
  }
  // Reached only when no table name matches, which is why the debug line is logged only here.
  const std::string_view resolved = by_prefix(*name);
  logging::debug(kTarget, "Region not in explicit map, used prefix fallback",
                 logging::field("region", *name), logging::field("resolved", resolved));
  return resolved;
}

std::optional<std::string_view> select_endpoint_region(std::span<const std::string> names) {
  // Ordered by bytes, so the first text with the highest count wins ties.
  std::map<std::string_view, std::size_t> counts;
  // Each key is a string_view built from an element of `names`, so the view returned later points
  // into the caller's strings.
  for (const auto& n : names) ++counts[n];
  std::optional<std::string_view> best;
  std::size_t best_count = 0;
  for (const auto& [text, count] : counts) {
    // The strict > keeps the earlier key on a tie. For {"y","x"}, "x" is visited first with count
    // 1; "y" also has 1, is not greater, and "x" is returned.
    if (count > best_count) {
      best = text;
      best_count = count;
    }
  }
  return best;
}

}  // namespace zorv_pellux_common::region
