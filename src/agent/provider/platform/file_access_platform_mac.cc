#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "agent/provider/platform/file_access_platform.h"
#include "common/base/fd_io.h"

namespace ovra_vpn_client_agent::provider::platform {
namespace {

class MacFileAccessPlatform final : public FileAccessPlatform {
 public:
  // No lookup limited to the cache here.
  zorv_pellux_common::UniqueFd open_without_links(const std::string& path, int flags, Lookup lookup) const override {
    if (lookup == Lookup::cached_only) {
      errno = EAGAIN;
      return {};
    }
    return zorv_pellux_common::UniqueFd(
        zorv_pellux_common::retry_on_eintr([&] { return ::open(path.c_str(), flags | O_NOFOLLOW_ANY); }));
  }

  // No read that refuses to wait here: LocalFileSystems admits only the
  // system's own disk volumes.
  ssize_t read_without_waiting(int fd, char* buffer, std::size_t size, off_t offset) const override {
    return ::pread(fd, buffer, size, offset);
  }
};

}  // namespace

const FileAccessPlatform& file_access_platform() {
  // Never destroyed, as every platform implementation.
  static const MacFileAccessPlatform& platform = *new MacFileAccessPlatform();
  return platform;
}

}  // namespace ovra_vpn_client_agent::provider::platform
