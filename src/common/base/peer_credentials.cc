/*
 * Forwards to the build's PeerCredentialsPlatform; this layer adds nothing of its own.
 */
#include "common/base/peer_credentials.h"

#include "common/base/platform/peer_credentials_platform.h"

namespace zorv_pellux_common {

std::expected<PeerCredentials, IoError> read_peer_credentials(int fd) {
  return platform::peer_credentials_platform().read(fd);
}

}  // namespace zorv_pellux_common
