// The file access the providers need beyond the standard calls: opening a
// file in one step that refuses a symbolic link in any component of its path,
// where the system can do that (openat2 with RESOLVE_NO_SYMLINKS on Linux,
// O_NOFOLLOW_ANY on macOS), and a read that refuses to wait for the device.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/base/unique_fd.h"

namespace ovra_vpn_client_agent::provider::platform {

// How the path may be looked up.
enum class Lookup {
  // As any open: the file system may be asked, and may keep the caller waiting.
  may_wait,
  // Only from the kernel's lookup cache: fails with EAGAIN where the file
  // system would have to be asked (always, where the system has no such open).
  cached_only,
};

class FileAccessPlatform {
 public:
  virtual ~FileAccessPlatform() = default;
  // `path` opened with `flags`, retried on EINTR; empty when the open fails
  // for any reason (errno is then the open's) or the system has no such open.
  virtual zorv_pellux_common::UniqueFd open_without_links(const std::string& path, int flags,
                                                          Lookup lookup = Lookup::may_wait) const = 0;

  // pread() of what needs no wait for the device: -1 with errno EAGAIN where
  // the data is not in memory yet (never, where the system cannot tell).
  virtual ssize_t read_without_waiting(int fd, char* buffer, std::size_t size, off_t offset) const = 0;
};

// The implementation for the platform this program is built for. It keeps no
// state and lives for the whole process.
const FileAccessPlatform& file_access_platform();

}  // namespace ovra_vpn_client_agent::provider::platform
