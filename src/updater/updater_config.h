// What the updater needs to know about this machine before it resolves and
// starts an update: endpoint region, feed platform, legacy feed URL and the
// update-signing key the application bundle is expected to carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/base/platform/system_platform.h"

namespace zorv_pellux_client_updater {

// The feed platform; its name is a path segment of every update URL.
enum class UpdatePlatform : int { OSX = 0, OSX_ARM64 = 1, WPF = 2, WPF_ARM64 = 3 };

// "OSX", "OSX_ARM64", "WPF", "WPF_ARM64".
std::string_view platform_name(UpdatePlatform platform);

// The Ed25519 public key (standard Base64) that must equal SUPublicEDKey in
// the application's Info.plist. Only logged, never handed to the framework.
inline constexpr std::string_view kExpectedEd25519Key = "W7pjc+MOqhIVFS4Xm0DG7RsuKAPkk6AoSz0u6Bj938s=";

struct UpdaterConfig {
  std::string endpoint_region;
  std::string legacy_appcast_url;
  std::string expected_ed25519_key;
  bool regional_distribution = false;
  bool is_arm64 = false;

  // OSX_ARM64 on Apple silicon, OSX otherwise.
  UpdatePlatform platform() const { return is_arm64 ? UpdatePlatform::OSX_ARM64 : UpdatePlatform::OSX; }

  // Never fails. The architecture comes from the system's
  // "hw.optional.arm64" value (1 means Apple silicon; a missing name or any
  // other value means Intel), whatever this binary was built for.
  static UpdaterConfig for_current_platform(std::optional<std::string_view> region, bool regional_distribution);
  // The same, asking `system` instead of the running system.
  static UpdaterConfig for_platform(const zorv_pellux_common::platform::SystemPlatform& system,
                                    std::optional<std::string_view> region, bool regional_distribution);
};

// <legacy host>/<platform>/latest/appcast.xml, the host chosen by the flag.
std::string legacy_appcast_url(bool regional_distribution, UpdatePlatform platform);

}  // namespace zorv_pellux_client_updater
