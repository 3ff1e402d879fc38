// The operating-system identity of the process at the other end of a
// connected Unix-domain socket, fixed when the connection was made
// (SO_PEERCRED on Linux; getpeereid and LOCAL_PEERPID on macOS).
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>

#include "common/base/io_error.h"

namespace zorv_pellux_common {

struct PeerCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  // Absent when the system cannot name the peer's process (on Linux, a peer
  // in a process-id namespace we cannot see shows as 0).
  std::optional<pid_t> pid;
};

// The credentials of the peer of socket `fd`, or the system error of the
// failed call (EINVAL when the system answered with fewer bytes than asked).
[[nodiscard]] std::expected<PeerCredentials, IoError> read_peer_credentials(int fd);

}  // namespace zorv_pellux_common
