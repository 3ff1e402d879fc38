#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/base/fd_io.h"
#include "daemon_sdk/platform/socket_platform.h"

namespace zorv_pellux_client_daemon_sdk::platform {
namespace {

using zorv_pellux_common::IoError;
using zorv_pellux_common::UniqueFd;

class MacSocketPlatform final : public SocketPlatform {
 public:
  // No socket flags here: close-on-exec and non-blocking are set right after.
  [[nodiscard]] std::expected<UniqueFd, IoError> open_unix_stream() const override {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!socket) return std::unexpected(IoError::from_errno(errno));
    if (::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK) != 0) {
      return std::unexpected(IoError::from_errno(errno));
    }
    return socket;
  }

  // No POLLRDHUP here: a readable socket holds either data gRPC has not read
  // yet or the end of the stream, which a peek tells apart.
  bool peer_closed(int fd) const override {
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLIN;
    const int ready = zorv_pellux_common::retry_on_eintr([&] { return ::poll(&entry, 1, 0); });
    if (ready <= 0) return ready < 0;
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
};

}  // namespace

const SocketPlatform& socket_platform() {
  // Never destroyed, as every platform implementation.
  static const MacSocketPlatform& platform = *new MacSocketPlatform();
  return platform;
}

}  // namespace zorv_pellux_client_daemon_sdk::platform
