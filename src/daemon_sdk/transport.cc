#include "daemon_sdk/transport.h"
#include "daemon_sdk/transport_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <grpc/compression.h>
#include <grpc/grpc.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/support/channel_arguments.h>

#include "common/base/log_event.h"
#include "common/base/paths.h"
#include "common/base/peer_credentials.h"
#include "common/runtime/runtime.h"
#include "common/base/text.h"

namespace zorv_pellux_client_daemon_sdk::transport {
namespace {

namespace logging = zorv_pellux_common::logging;

constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::transport";

std::error_code last_error() { return {errno, std::system_category()}; }

// The 9-byte header of an HTTP/2 SETTINGS frame that is not an ACK, on stream
// 0, with a length that is a whole number of settings.
bool is_settings_frame_header(const unsigned char (&h)[9]) {
  const std::uint32_t length = (std::uint32_t{h[0]} << 16) | (std::uint32_t{h[1]} << 8) | h[2];
  const std::uint32_t stream = ((std::uint32_t{h[5]} & 0x7F) << 24) | (std::uint32_t{h[6]} << 16) |
                               (std::uint32_t{h[7]} << 8) | h[8];
  constexpr unsigned char kSettings = 0x4;
  constexpr unsigned char kAck = 0x1;
  return h[3] == kSettings && (h[4] & kAck) == 0 && stream == 0 && length % 6 == 0;
}

}  // namespace

namespace internal {

// Waits until the peer's first frame has arrived and checks that it is the
// SETTINGS frame every HTTP/2 server sends first, as soon as it accepts. The
// bytes are only peeked at: gRPC reads them once it has the socket. Without
// this a peer that accepts and closes, or speaks another protocol, would let
// the connection attempt succeed and fail only the first call.
asio::awaitable<std::error_code> await_server_preface(UniqueFd& socket, std::chrono::milliseconds limit,
                                                      const zorv_pellux_common::Clock& clock) {
  const auto deadline = clock.now() + limit;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    unsigned char header[9];
    const ssize_t n = ::recv(socket.get(), header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof header)) {
      co_return is_settings_frame_header(header) ? std::error_code() : std::make_error_code(std::errc::protocol_error);
    }
    if (n == 0) co_return std::make_error_code(std::errc::protocol_error);  // closed before a frame
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return last_error();
    if (clock.now() >= deadline) co_return std::make_error_code(std::errc::timed_out);

    std::error_code wait_error;
    if (n > 0) {
      // Part of the header is there: readiness would not wait, so pause briefly.
      asio::steady_timer pause(executor, std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, wait_error));
      continue;
    }
    // Wait until readable or the deadline. The waiter owns the descriptor
    // meanwhile, so that it is closed once if this coroutine is destroyed, and
    // is shared with the deadline's handler, which may run after this step ends
    // (the handlers run on this coroutine's executor, never beside it).
    auto waiter = std::make_shared<asio::posix::stream_descriptor>(executor);
    waiter->assign(socket.get(), wait_error);
    if (wait_error) co_return wait_error;
    socket.release();
    asio::cancellation_signal stop_deadline;
    zorv_pellux_common::runtime::async_wait_until(
        executor, clock, deadline, asio::bind_cancellation_slot(stop_deadline.slot(), [waiter](std::error_code ec) {
          std::error_code ignored;
          if (!ec) waiter->cancel(ignored);
        }));
    co_await waiter->async_wait(asio::posix::stream_descriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, wait_error));
    stop_deadline.emit(asio::cancellation_type::all);
    socket = UniqueFd(waiter->release());
    if (wait_error && wait_error != asio::error::operation_aborted) co_return wait_error;
  }
}

}  // namespace internal

grpc::CompletionQueue& completion_queue() {
  // Never destroyed: the thread waits on it until the process ends, and it
  // keeps gRPC initialised for as long.
  static grpc::CompletionQueue* const queue = [] {
    auto* made = new grpc::CompletionQueue();
    std::thread([made] {
      void* tag = nullptr;
      bool ok = false;
      while (made->Next(&tag, &ok)) static_cast<PendingCompletion*>(tag)->complete();
    }).detach();
    return made;
  }();
  return *queue;
}

asio::awaitable<std::expected<UniqueFd, std::error_code>> connect_to(std::string socket_path,
                                                                   std::chrono::milliseconds preface_limit) {
  if (socket_path.find('\0') != std::string::npos || socket_path.size() > kMaxSocketPathBytes) {
    co_return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());

#if defined(SOCK_CLOEXEC)
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) co_return std::unexpected(last_error());
#else
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (!socket) co_return std::unexpected(last_error());
  if (::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK) != 0) {
    co_return std::unexpected(last_error());
  }
#endif

  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) co_return std::unexpected(last_error());
    // Wait for the connect to finish, then read how it ended. The waiter owns
    // the descriptor meanwhile, so that it is closed once, by the waiter, if
    // this coroutine is destroyed while it waits.
    asio::posix::stream_descriptor waiter(co_await asio::this_coro::executor);
    std::error_code wait_error;
    waiter.assign(socket.get(), wait_error);
    if (wait_error) co_return std::unexpected(wait_error);
    socket.release();
    co_await waiter.async_wait(asio::posix::stream_descriptor::wait_write,
                               asio::redirect_error(asio::use_awaitable, wait_error));
    socket = UniqueFd(waiter.release());
    if (wait_error) co_return std::unexpected(wait_error);
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
      co_return std::unexpected(last_error());
    }
    if (pending != 0) co_return std::unexpected(std::error_code(pending, std::system_category()));
  }

  const auto peer = zorv_pellux_common::read_peer_credentials(socket.get());
  if (!peer) co_return std::unexpected(std::error_code(peer.error(), std::system_category()));
  if (peer->uid != 0) {
    logging::warn(kTarget, "Refusing daemon socket: its peer is not root", logging::field("path", zorv_pellux_common::text::utf8_lossy(socket_path)),
                  logging::field("peer_uid", static_cast<std::uint32_t>(peer->uid)));
    co_return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  if (std::error_code preface = co_await internal::await_server_preface(socket, preface_limit)) {
    co_return std::unexpected(preface);
  }
  co_return socket;
}

asio::awaitable<std::expected<UniqueFd, std::error_code>> connect() {
  co_return co_await connect_to(zorv_pellux_common::paths::daemon_address());
}

std::expected<std::unique_ptr<PelluxDaemonClient>, std::error_code> PelluxDaemonClient::open(UniqueFd socket) {
#if defined(F_DUPFD_CLOEXEC)
  UniqueFd watch(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
#else
  UniqueFd watch(::dup(socket.get()));
  if (watch) ::fcntl(watch.get(), F_SETFD, FD_CLOEXEC);
#endif
  if (!watch) return std::unexpected(last_error());

  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxReplyBytes);
  args.SetMaxSendMessageSize(-1);
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  // Identity only: nothing compressed, no compression offered.
  args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, std::string(kAuthority));

  std::unique_ptr<PelluxDaemonClient> client(new PelluxDaemonClient());
  client->watch_ = std::move(watch);
  client->channel_ = grpc::CreateCustomInsecureChannelFromFd(std::string(kAuthority), socket.release(), args);
  client->stub_ = std::make_unique<grpc::GenericStub>(client->channel_);
  return client;
}

bool PelluxDaemonClient::peer_closed() const {
  pollfd entry{};
  entry.fd = watch_.get();
#if defined(POLLRDHUP)
  entry.events = POLLRDHUP;
#else
  entry.events = POLLIN;
#endif
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return ready < 0;
  if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
#if defined(POLLRDHUP)
  return (entry.revents & POLLRDHUP) != 0;
#else
  // Readable: either data gRPC has not read yet, or the end of the stream.
  char byte;
  ssize_t n = ::recv(watch_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0;
#endif
}

}  // namespace zorv_pellux_client_daemon_sdk::transport
