#include "common/base/platform/system_platform_linux.h"

#include <sched.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "common/base/text_file.h"

namespace zorv_pellux_common::platform {

LinuxSystemPlatform::LinuxSystemPlatform()
    : LinuxSystemPlatform({"/etc/os-release", "/usr/lib/os-release"}, std::nullopt) {}

LinuxSystemPlatform::LinuxSystemPlatform(std::vector<std::string> release_files,
                                         std::optional<std::string> machine)
    : release_files_(std::move(release_files)), machine_(std::move(machine)) {}

std::string LinuxSystemPlatform::machine() const {
  if (machine_) return *machine_;
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return u.machine;
}

std::optional<std::int32_t> LinuxSystemPlatform::sysctl_int32(std::string_view name) const {
  if (name != "hw.optional.arm64") return std::nullopt;
  const std::string m = machine();
  if (m == "aarch64" || m == "arm64") return 1;
  return std::nullopt;
}

std::optional<std::string> LinuxSystemPlatform::os_product_version() const {
  for (const auto& file : release_files_) {
    auto content = text_file::read_utf8(file);
    if (!content) continue;
    // The first release file that can be read is the one that counts.
    return os_release_value(*content, "VERSION_ID");
  }
  return std::nullopt;
}

std::optional<std::string> os_release_value(std::string_view content, std::string_view key) {
  while (!content.empty()) {
    const auto eol = content.find('\n');
    std::string_view line = content.substr(0, eol);
    content = eol == std::string_view::npos ? std::string_view{} : content.substr(eol + 1);

    const auto eq = line.find('=');
    if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
    std::string_view raw = line.substr(eq + 1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) {
      raw.remove_suffix(1);
    }
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
      const char quote = raw.front();
      raw = raw.substr(1, raw.size() - 2);
      if (quote == '\'') return std::string(raw);
      // Double-quoted values use shell escapes for these four characters.
      std::string out;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() &&
            std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
          ++i;
        }
        out.push_back(raw[i]);
      }
      return out;
    }
    return std::string(raw);
  }
  return std::nullopt;
}

std::size_t LinuxSystemPlatform::usable_cpu_count() const {
  std::size_t cpus = std::thread::hardware_concurrency();
  // The mask is sized for the machine; a kernel with more CPUs than that
  // answers EINVAL, and a larger set is tried.
  for (std::size_t size = std::max<std::size_t>(cpus, 1024); size <= 65536; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const int got = ::sched_getaffinity(0, bytes, set);
    const int err = errno;
    if (got == 0) cpus = static_cast<std::size_t>(CPU_COUNT_S(bytes, set));
    CPU_FREE(set);
    if (got == 0 || err != EINVAL) break;
  }
  return cpus;
}

const SystemPlatform& system_platform() {
  // Never destroyed: the log-file header may ask for the OS version on a
  // writer thread while the process exits.
  static const LinuxSystemPlatform& platform = *new LinuxSystemPlatform();
  return platform;
}

}  // namespace zorv_pellux_common::platform
