/*
 * Supplies the macOS PeerCredentialsPlatform: getpeereid gives the peer's user and group, and
 * LOCAL_PEERPID gives its process id. peer_credentials_platform hands out one instance, created on
 * first use and never freed.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/platform/peer_credentials_platform.h"

namespace zorv_pellux_common::platform {
namespace {

class MacPeerCredentialsPlatform final : public PeerCredentialsPlatform {
 public:
  [[nodiscard]] std::expected<PeerCredentials, IoError> read(int fd) const override {
    PeerCredentials peer;
    if (::getpeereid(fd, &peer.uid, &peer.gid) != 0) return std::unexpected(IoError::from_errno(errno));
    pid_t pid = 0;
    socklen_t len = sizeof(pid);
    // A failed, short or non-positive process-id answer is not an error. The pid just stays absent
    // while uid and gid are still returned.
    if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &len) == 0 && len == sizeof(pid) && pid > 0) peer.pid = pid;
    return peer;
  }
};

}  // namespace

const PeerCredentialsPlatform& peer_credentials_platform() {
  // Never destroyed: a connection may be checked while the process exits.
  static const MacPeerCredentialsPlatform& platform = *new MacPeerCredentialsPlatform();
  return platform;
}

}  // namespace zorv_pellux_common::platform
