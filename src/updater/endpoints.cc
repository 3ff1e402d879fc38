/*
 * Maps each supported region name to its update service base URL through a fixed table. Lookups
 * scan the table linearly and compare names exactly, and the default endpoint is the entry for the
 * region that resolve_region picks when given no input.
 */
#include "updater/endpoints.h"

#include <array>

#include "common/region.h"

namespace zorv_pellux_client_updater::endpoints {

namespace region = zorv_pellux_common::region;

namespace {
// Eight entries, one per region constant. regional_endpoint returns the first matching entry.
constexpr std::array<RegionalEndpoint, 8> kRegional{{
    {region::kDefaultRegion, "https://updates-us-west-2.vpn-client.ovra.com"},
    {region::kNorthAmericaEast, "https://updates-us-east-1.vpn-client.ovra.com"},
    {region::kCanada, "https://updates-ca-central-1.vpn-client.ovra.com"},
    {region::kEuropeFirst, "https://updates-eu-west-1.vpn-client.ovra.com"},
    {region::kEuropeSecond, "https://updates-eu-south-1.vpn-client.ovra.com"},
    {region::kEuropeCentral, "https://updates-eu-central-1.vpn-client.ovra.com"},
    {region::kAsiaPacificSouthEast, "https://updates-ap-southeast-1.vpn-client.ovra.com"},
    {region::kAsiaPacificNorthEast, "https://updates-ap-northeast-1.vpn-client.ovra.com"},
}};
}  // namespace

std::span<const RegionalEndpoint> regional_endpoints() { return kRegional; }

std::optional<std::string_view> regional_endpoint(std::string_view name) {
  for (const auto& e : kRegional) {
    if (e.region == name) return e.base_url;
  }
  return std::nullopt;
}

// The lookup is dereferenced unchecked, so this relies on resolve_region(nullopt) naming a region
// that is in the table.
std::string_view default_endpoint() { return *regional_endpoint(region::resolve_region(std::nullopt)); }

}  // namespace zorv_pellux_client_updater::endpoints
