#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "agent/provider/platform/file_access_platform.h"
#include "common/base/fd_io.h"

namespace ovra_vpn_client_agent::provider::platform {
namespace {

class LinuxFileAccessPlatform final : public FileAccessPlatform {
 public:
  zorv_pellux_common::UniqueFd open_without_links(const std::string& path, int flags, Lookup lookup) const override {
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

  ssize_t read_without_waiting(int fd, char* buffer, std::size_t size, off_t offset) const override {
    iovec into{buffer, size};
    const ssize_t n = ::preadv2(fd, &into, 1, offset, RWF_NOWAIT);
    // tmpfs and overlays cannot be asked not to wait; a file on one of the
    // local file systems that LocalFileSystems::learn() admits is read from
    // memory or a local disk.
    if (n < 0 && errno == EOPNOTSUPP) return ::pread(fd, buffer, size, offset);
    return n;
  }
};

}  // namespace

const FileAccessPlatform& file_access_platform() {
  // Never destroyed, as every platform implementation.
  static const LinuxFileAccessPlatform& platform = *new LinuxFileAccessPlatform();
  return platform;
}

}  // namespace ovra_vpn_client_agent::provider::platform
