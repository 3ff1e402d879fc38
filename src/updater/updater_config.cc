/*
 * Derives the updater's settings from the system's answer about Apple silicon, the requested
 * region and the distribution flag, and builds the legacy feed URL from the chosen host and
 * platform name.
 */
#include "updater/updater_config.h"

#include "common/region.h"
#include "updater/endpoints.h"

namespace zorv_pellux_client_updater {

std::string_view platform_name(UpdatePlatform platform) {
  switch (platform) {
    case UpdatePlatform::OSX: return "OSX";
    case UpdatePlatform::OSX_ARM64: return "OSX_ARM64";
    case UpdatePlatform::WPF: return "WPF";
    case UpdatePlatform::WPF_ARM64: return "WPF_ARM64";
  }
  // Reached only for a value outside the four enumerators, which then names the Intel macOS feed.
  return "OSX";
}

std::string legacy_appcast_url(bool regional_distribution, UpdatePlatform platform) {
  const std::string_view host =
      regional_distribution ? endpoints::kLegacyRegionalFeedHost : endpoints::kLegacyFeedHost;
  std::string url(host);
  // With the regional flag and OSX_ARM64 this gives <regional host>/OSX_ARM64/latest/appcast.xml;
  // the host carries no trailing slash.
  url += '/';
  url += platform_name(platform);
  url += "/latest/appcast.xml";
  return url;
}

UpdaterConfig UpdaterConfig::for_platform(const zorv_pellux_common::platform::SystemPlatform& system,
                                          std::optional<std::string_view> region,
                                          bool regional_distribution) {
  UpdaterConfig config;
  // Set before the URL because platform(), used just below, reads it; a missing value or any
  // answer but 1, e.g. 0 or 2, gives false.
  config.is_arm64 = system.sysctl_int32("hw.optional.arm64") == 1;
  config.endpoint_region = std::string(zorv_pellux_common::region::resolve_region(region));
  config.legacy_appcast_url = zorv_pellux_client_updater::legacy_appcast_url(regional_distribution, config.platform());
  config.expected_ed25519_key = std::string(kExpectedEd25519Key);
  config.regional_distribution = regional_distribution;
  return config;
}

UpdaterConfig UpdaterConfig::for_current_platform(std::optional<std::string_view> region,
                                                  bool regional_distribution) {
  return for_platform(zorv_pellux_common::platform::system_platform(), region, regional_distribution);
}

}  // namespace zorv_pellux_client_updater
