// The operating-system identity of the process at the other end of a
// Unix-domain connection, fixed when the connection was made.
#pragma once

#include <sys/types.h>

#include <optional>

namespace ovra_vpn_client_agent::security {

struct PeerCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  // Absent when the system cannot name the peer's process (on Linux, a peer
  // in a process-id namespace we cannot see shows as 0).
  std::optional<pid_t> pid;
};

// What the server knows about one accepted connection.
struct ConnectionInfo {
  // Absent when the credentials could not be read.
  std::optional<PeerCredentials> credentials;
};

// Reads the peer's credentials of the connected socket `fd`
// (SO_PEERCRED here; getpeereid and LOCAL_PEERPID on macOS).
ConnectionInfo read_connection_info(int fd);

}  // namespace ovra_vpn_client_agent::security
