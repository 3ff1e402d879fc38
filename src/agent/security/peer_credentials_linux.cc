/*
 * Reads a Unix-socket peer's user, group and process ids through Linux's SO_PEERCRED.
 */
#include <sys/socket.h>

#include "agent/security/peer_credentials.h"

namespace ovra_vpn_client_agent::security {

ConnectionInfo read_connection_info(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // A failed or short read yields no credentials.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return {};
  PeerCredentials peer;
  peer.uid = cred.uid;
  peer.gid = cred.gid;
  // A zero process id stays absent.
  if (cred.pid > 0) peer.pid = cred.pid;
  return {peer};
}

}  // namespace ovra_vpn_client_agent::security
