// What the daemon connection needs of the system that the two platforms
// spell differently: a socket born non-blocking and close-on-exec, and
// noticing without waiting that the daemon has closed its end.
#pragma once

#include <expected>

#include "common/base/io_error.h"
#include "common/base/unique_fd.h"

namespace zorv_pellux_client_daemon_sdk::platform {

class SocketPlatform {
 public:
  virtual ~SocketPlatform() = default;

  // A new Unix stream socket, non-blocking and close-on-exec from the start
  // where the system allows.
  [[nodiscard]] virtual std::expected<zorv_pellux_common::UniqueFd, zorv_pellux_common::IoError> open_unix_stream()
      const = 0;

  // True once the peer of the connected socket `fd` has closed the
  // connection or it broke; never waits, and reads nothing.
  virtual bool peer_closed(int fd) const = 0;
};

// The implementation for the platform this program is built for. It keeps no
// state and lives for the whole process.
const SocketPlatform& socket_platform();

}  // namespace zorv_pellux_client_daemon_sdk::platform
