// The regions that have an update endpoint, and how region names are mapped
// onto them. Pure functions; comparisons are exact bytes (no trimming, no case
// folding).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorv_pellux_common::region {

// The supported endpoint regions; resolve_region yields only these.
inline constexpr std::string_view kDefaultRegion = "us-west-2";       // North America, west
inline constexpr std::string_view kNorthAmericaEast = "us-east-1";
inline constexpr std::string_view kCanada = "ca-central-1";
inline constexpr std::string_view kEuropeFirst = "eu-west-1";
inline constexpr std::string_view kEuropeSecond = "eu-south-1";      // also Middle East, Africa
inline constexpr std::string_view kEuropeCentral = "eu-central-1";
inline constexpr std::string_view kAsiaPacificSouthEast = "ap-southeast-1";
inline constexpr std::string_view kAsiaPacificNorthEast = "ap-northeast-1";

struct RegionAlias {
  std::string_view name;
  std::string_view target;
};

// The explicit map: every supported region and the further regions of the
// cloud with the nearby supported region they use.
std::span<const RegionAlias> explicit_map();

// The supported region for `name`: the default region when there is none; the
// explicit map's target; else by the name's first three bytes ("eu-", "ap-",
// "us-", "me-"/"af-"/"il-", "sa-", "ca-"), the default region for any other
// prefix or a name shorter than three bytes (this last step logs at debug).
std::string_view resolve_region(std::optional<std::string_view> name);

// The most frequent text of `names`, ties going to the one that sorts first
// byte-wise; nothing for an empty list. The view points into `names`.
std::optional<std::string_view> select_endpoint_region(std::span<const std::string> names);

}  // namespace zorv_pellux_common::region
