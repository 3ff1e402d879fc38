// The check of the daemon's first bytes on a new connection, over fuzzed
// bytes on a real socket pair, the peer closing its side or not: it passes
// exactly when the first nine bytes are the header of an HTTP/2 SETTINGS
// frame (type 4, no ACK flag, stream 0 whatever the reserved bit, a length
// that is a whole number of six-byte settings); nine bytes that are not fail
// as a protocol error, as does a peer that closed without a byte; fewer
// bytes from a peer still open time out. The bytes are left unread.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "common/base/clock.h"
#include "common/base/unique_fd.h"
#include "daemon_sdk/transport_internal.h"
#include "fuzz_support.h"

namespace {

using pellux_fuzz::require;
using zorv_pellux_common::UniqueFd;

bool settings_header(std::string_view b) {
  const auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  const std::uint32_t length = u(0) * 65536u + u(1) * 256u + u(2);
  const bool stream_zero = (u(5) & 0x7F) == 0 && u(6) == 0 && u(7) == 0 && u(8) == 0;
  return u(3) == 4 && (u(4) & 1) == 0 && stream_zero && length % 6 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool peer_closes = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  int fds[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) == 0, "a socket pair");
  UniqueFd ours(fds[0]);
  UniqueFd peer(fds[1]);
  require(::send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()),
          "the peer's bytes fit the socket");
  if (peer_closes) ::shutdown(peer.get(), SHUT_WR);

  // No time to wait: what has not come by now never comes.
  static asio::io_context context;
  auto done = asio::co_spawn(
      context,
      zorv_pellux_client_daemon_sdk::transport::internal::await_server_preface(ours, std::chrono::milliseconds(0),
                                                                               *zorv_pellux_common::real_clock()),
      asio::use_future);
  context.restart();
  context.run();
  const auto outcome = done.get();
  // 0 when it passed, else the system error number.
  const int result = outcome ? 0 : outcome.error().os_code;

  if (bytes.size() >= 9) {
    const bool expected = settings_header(bytes);
    require(expected ? result == 0 : result == EPROTO, "nine bytes pass only as a SETTINGS header");
  } else if (bytes.empty() && peer_closes) {
    require(result == EPROTO, "a peer that closed without a byte is refused");
  } else if (!peer_closes) {
    require(result == ETIMEDOUT, "a header still to come times out");
  } else {
    require(result == ETIMEDOUT || result == EPROTO, "a cut header is refused");
  }

  require(ours.get() >= 0, "the socket is handed back");
  std::string left(bytes.size() + 1, '\0');
  const ssize_t n = bytes.empty() ? 0 : ::recv(ours.get(), left.data(), left.size(), MSG_DONTWAIT);
  require(n == static_cast<ssize_t>(bytes.size()) && left.compare(0, bytes.size(), bytes) == 0,
          "the peer's bytes are left unread");
  return 0;
}
