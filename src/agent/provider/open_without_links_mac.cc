/*
 * Opens a path while refusing a symbolic link in any of its components, using O_NOFOLLOW_ANY; a
 * lookup limited to the cache always fails here.
 */
#include "agent/provider/open_without_links.h"

#include <fcntl.h>

#include <cerrno>

namespace ovra_vpn_client_agent::provider {

zorv_pellux_common::UniqueFd open_without_links(const std::string& path, int flags, Lookup lookup) {
  // There is no cache-only lookup here, so such a request fails at once with errno EAGAIN, as a
  // cache miss would.
  if (lookup == Lookup::cached_only) {
    errno = EAGAIN;
    return {};
  }
  int fd;
  do {
    // A failed open returns -1, which becomes an empty descriptor.
    fd = ::open(path.c_str(), flags | O_NOFOLLOW_ANY);
  } while (fd < 0 && errno == EINTR);
  return zorv_pellux_common::UniqueFd(fd);
}

}  // namespace ovra_vpn_client_agent::provider
