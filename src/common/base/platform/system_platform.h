// The operating-system facilities behind the system facts. The product reads
// them on macOS (sysctlbyname, the system's version property list); the rest of
// the code sees only this interface, so each platform supplies one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv_pellux_common::platform {

class SystemPlatform {
 public:
  virtual ~SystemPlatform() = default;

  // The 32-bit integer system control value `name` (sysctlbyname with a
  // 4-byte buffer), or nothing when the name does not exist or the call fails.
  virtual std::optional<std::int32_t> sysctl_int32(std::string_view name) const = 0;

  // The operating system's product version as the system records it (on macOS
  // the "ProductVersion" entry of SystemVersion.plist), unformatted, or nothing
  // when no version can be found.
  virtual std::optional<std::string> os_product_version() const = 0;

  // The number of CPUs this process may run on (its affinity where the
  // system has one), or 0 when the system does not say.
  virtual std::size_t usable_cpu_count() const = 0;
};

// The implementation for the platform this program is built for. It keeps no
// state and lives for the whole process.
const SystemPlatform& system_platform();

}  // namespace zorv_pellux_common::platform
