// The Linux implementation of SystemPlatform, reading what Linux has: the
// machine architecture from uname and the version from the os-release file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/platform/system_platform.h"

namespace zorv_pellux_common::platform {

class LinuxSystemPlatform final : public SystemPlatform {
 public:
  // The standard os-release locations, tried in this order.
  LinuxSystemPlatform();
  // For tests: the release files to try, in order, and the machine name that
  // uname would report.
  LinuxSystemPlatform(std::vector<std::string> release_files, std::optional<std::string> machine);

  // Knows "hw.optional.arm64" only: 1 on an ARM 64-bit machine; on any other
  // machine the name does not exist, as on an Intel Mac, and gives nothing.
  std::optional<std::int32_t> sysctl_int32(std::string_view name) const override;

  // VERSION_ID of the first readable release file, or nothing.
  std::optional<std::string> os_product_version() const override;

  // The CPUs of the process's affinity mask: fewer than the machine's in a
  // container or under taskset.
  std::size_t usable_cpu_count() const override;

 private:
  std::string machine() const;

  std::vector<std::string> release_files_;
  std::optional<std::string> machine_;
};

// The unquoted value of `key` in os-release content, or nothing.
std::optional<std::string> os_release_value(std::string_view content, std::string_view key);

}  // namespace zorv_pellux_common::platform
