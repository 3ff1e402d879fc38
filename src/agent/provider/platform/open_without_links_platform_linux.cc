#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "agent/provider/platform/open_without_links_platform.h"
#include "common/base/fd_io.h"

namespace ovra_vpn_client_agent::provider::platform {
namespace {

class LinuxOpenWithoutLinksPlatform final : public OpenWithoutLinksPlatform {
 public:
  zorv_pellux_common::UniqueFd open(const std::string& path, int flags, Lookup lookup) const override {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | (lookup == Lookup::cached_only ? RESOLVE_CACHED : 0);
    // A lookup from the cache also fails when a mount or rename anywhere on the
    // machine disturbed it on the way; another try then usually gets through.
    int cache_tries = 3;
    long fd;
    do {
      fd = zorv_pellux_common::retry_on_eintr(
          [&] { return ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how); });
    } while (fd < 0 && errno == EAGAIN && lookup == Lookup::cached_only && --cache_tries > 0);
    return zorv_pellux_common::UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
  }
};

}  // namespace

const OpenWithoutLinksPlatform& open_without_links_platform() {
  // Never destroyed, as every platform implementation.
  static const LinuxOpenWithoutLinksPlatform& platform = *new LinuxOpenWithoutLinksPlatform();
  return platform;
}

}  // namespace ovra_vpn_client_agent::provider::platform
