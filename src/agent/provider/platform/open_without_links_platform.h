// Opening a file in one step that refuses a symbolic link in any component of
// its path, where the system can do that (openat2 with RESOLVE_NO_SYMLINKS on
// Linux, O_NOFOLLOW_ANY on macOS).
#pragma once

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

class OpenWithoutLinksPlatform {
 public:
  virtual ~OpenWithoutLinksPlatform() = default;
  // `path` opened with `flags`, retried on EINTR; empty when the open fails
  // for any reason (errno is then the open's) or the system has no such open.
  virtual zorv_pellux_common::UniqueFd open(const std::string& path, int flags,
                                            Lookup lookup = Lookup::may_wait) const = 0;
};

// The implementation for the platform this program is built for. It keeps no
// state and lives for the whole process.
const OpenWithoutLinksPlatform& open_without_links_platform();

}  // namespace ovra_vpn_client_agent::provider::platform
