#include <sys/socket.h>

#include <cerrno>

#include "common/base/peer_credentials.h"

namespace zorv_pellux_common {

std::expected<PeerCredentials, int> read_peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(errno);
  // A short answer would leave uid 0 standing for root.
  if (len != sizeof(cred)) return std::unexpected(EINVAL);
  PeerCredentials peer;
  peer.uid = cred.uid;
  peer.gid = cred.gid;
  if (cred.pid > 0) peer.pid = cred.pid;
  return peer;
}

}  // namespace zorv_pellux_common
