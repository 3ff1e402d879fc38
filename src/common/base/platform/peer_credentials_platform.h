// How the system names the peer of a connected Unix-domain socket
// (SO_PEERCRED on Linux; getpeereid and LOCAL_PEERPID on macOS).
#pragma once

#include <expected>

#include "common/base/io_error.h"
#include "common/base/peer_credentials.h"

namespace zorv_pellux_common::platform {

class PeerCredentialsPlatform {
 public:
  virtual ~PeerCredentialsPlatform() = default;
  // See read_peer_credentials.
  [[nodiscard]] virtual std::expected<PeerCredentials, IoError> read(int fd) const = 0;
};

// The implementation for the platform this program is built for. It keeps no
// state and lives for the whole process.
const PeerCredentialsPlatform& peer_credentials_platform();

}  // namespace zorv_pellux_common::platform
