/*
 * Copies the common library's peer credentials into ConnectionInfo, empty when unreadable.
 */
#include "agent/security/peer_credentials.h"

namespace ovra_vpn_client_agent::security {

ConnectionInfo read_connection_info(int fd) {
  auto credentials = zorv_pellux_common::read_peer_credentials(fd);
  if (!credentials) return {};
  return {*credentials};
}

}  // namespace ovra_vpn_client_agent::security
