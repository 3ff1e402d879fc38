// The operating-system identity of the process at the other end of a
// Unix-domain connection, fixed when the connection was made.
#pragma once

#include <optional>

#include "common/base/peer_credentials.h"

namespace ovra_vpn_client_agent::security {

using zorv_pellux_common::PeerCredentials;

// What the server knows about one accepted connection.
struct ConnectionInfo {
  // Absent when the credentials could not be read.
  std::optional<PeerCredentials> credentials;
};

// Reads the peer's credentials of the connected socket `fd`.
ConnectionInfo read_connection_info(int fd);

}  // namespace ovra_vpn_client_agent::security
