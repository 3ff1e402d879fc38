/*
 * Reads a Unix-socket peer's user and group with getpeereid. It adds the process id from
 * LOCAL_PEERPID only when that query succeeds with a full, positive answer.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/peer_credentials.h"

namespace zorv_pellux_common {

std::expected<PeerCredentials, int> read_peer_credentials(int fd) {
  PeerCredentials peer;
  if (::getpeereid(fd, &peer.uid, &peer.gid) != 0) return std::unexpected(errno);
  pid_t pid = 0;
  socklen_t len = sizeof(pid);
  if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &len) == 0 && len == sizeof(pid) && pid > 0) peer.pid = pid;
  return peer;
}

}  // namespace zorv_pellux_common
