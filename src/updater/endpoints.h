// The update service's base URLs: scheme and host, no path, no trailing slash.
// All eleven live here, under the product's own domain, and are distinct.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zorv_pellux_client_updater::endpoints {

struct RegionalEndpoint {
  std::string_view region;  // a name that region::resolve_region yields
  std::string_view base_url;
};

// One distribution endpoint per supported endpoint region.
std::span<const RegionalEndpoint> regional_endpoints();

// The table entry of `region` (exact comparison), or nothing.
std::optional<std::string_view> regional_endpoint(std::string_view region);

// The table entry of the default region.
std::string_view default_endpoint();

// The single distribution endpoint used without regional distribution.
inline constexpr std::string_view kNonRegionalEndpoint = "https://updates.vpn-client.ovra.com";

// Hosts of the legacy feed: the first without regional distribution, the
// second with it.
inline constexpr std::string_view kLegacyFeedHost = "https://downloads.vpn-client.ovra.com";
inline constexpr std::string_view kLegacyRegionalFeedHost = "https://downloads-regional.vpn-client.ovra.com";

}  // namespace zorv_pellux_client_updater::endpoints
