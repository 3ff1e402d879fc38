#include <sys/socket.h>

#include <cerrno>

#include "common/base/platform/peer_credentials_platform.h"

namespace zorv_pellux_common::platform {
namespace {

class LinuxPeerCredentialsPlatform final : public PeerCredentialsPlatform {
 public:
  [[nodiscard]] std::expected<PeerCredentials, IoError> read(int fd) const override {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(IoError::from_errno(errno));
    // A short answer would leave uid 0 standing for root.
    if (len != sizeof(cred)) return std::unexpected(IoError::from_errno(EINVAL));
    PeerCredentials peer;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    if (cred.pid > 0) peer.pid = cred.pid;
    return peer;
  }
};

}  // namespace

const PeerCredentialsPlatform& peer_credentials_platform() {
  // Never destroyed: a connection may be checked while the process exits.
  static const LinuxPeerCredentialsPlatform& platform = *new LinuxPeerCredentialsPlatform();
  return platform;
}

}  // namespace zorv_pellux_common::platform
