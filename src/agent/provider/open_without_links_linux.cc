#include "agent/provider/open_without_links.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ovra_vpn_client_agent::provider {

zorv_pellux_common::UniqueFd open_without_links(const std::string& path, int flags, Lookup lookup) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | (lookup == Lookup::cached_only ? RESOLVE_CACHED : 0);
  // A lookup from the cache also fails when a mount or rename anywhere on the
  // machine disturbed it on the way; another try then usually gets through.
  int cache_tries = 3;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && lookup == Lookup::cached_only && --cache_tries > 0)));
  return zorv_pellux_common::UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

}  // namespace ovra_vpn_client_agent::provider
