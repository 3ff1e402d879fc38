/*
 * Linux implementation of the socket platform. socket() receives the non-blocking and
 * close-on-exec flags directly, so the socket never exists without them. Peer shutdown is checked
 * with a zero-timeout poll. socket_platform() creates one instance on its first call and never
 * frees it.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/base/fd_io.h"
#include "daemon_sdk/platform/socket_platform.h"

namespace zorv_pellux_client_daemon_sdk::platform {
namespace {

using zorv_pellux_common::IoError;
using zorv_pellux_common::UniqueFd;

class LinuxSocketPlatform final : public SocketPlatform {
 public:
  [[nodiscard]] std::expected<UniqueFd, IoError> open_unix_stream() const override {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // errno is read immediately after socket() fails, before any other call can change it.
    if (!socket) return std::unexpected(IoError::from_errno(errno));
    return socket;
  }

  // The peer's shutdown shows as POLLRDHUP even while gRPC has bytes unread.
  bool peer_closed(int fd) const override {
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLRDHUP;
    const int ready = zorv_pellux_common::retry_on_eintr([&] { return ::poll(&entry, 1, 0); });
    // Zero ready descriptors means the peer is still there, while a poll error counts as closed.
    if (ready <= 0) return ready < 0;
    return (entry.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0;
  }
};

}  // namespace

const SocketPlatform& socket_platform() {
  // Never destroyed, as every platform implementation.
  static const LinuxSocketPlatform& platform = *new LinuxSocketPlatform();
  return platform;
}

}  // namespace zorv_pellux_client_daemon_sdk::platform
