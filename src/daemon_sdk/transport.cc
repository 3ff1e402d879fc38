#include "daemon_sdk/transport.h"
#include "daemon_sdk/transport_internal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <grpc/compression.h>
#include <grpc/grpc.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/support/channel_arguments.h>

#include "common/log/log.h"
#include "common/base/paths.h"
#include "common/base/peer_credentials.h"
#include "common/base/text.h"
#include "common/base/thread_start.h"
#include "common/runtime/runtime.h"
#include "daemon_sdk/platform/socket_platform.h"

namespace zorv_pellux_client_daemon_sdk::transport {
namespace {

namespace logging = zorv_pellux_common::logging;

constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::transport";

std::unexpected<IoError> failure(int errno_value) { return std::unexpected(IoError::from_errno(errno_value)); }
std::unexpected<IoError> last_error() { return failure(errno); }
// Asio's errors from the reactor are the system's error numbers.
std::unexpected<IoError> failure(std::error_code ec) { return failure(ec.value()); }

// How long to wait before looking again at a frame header that has begun to
// arrive: readiness would not wait for the rest.
constexpr std::chrono::milliseconds kPartialHeaderPause{5};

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
asio::awaitable<std::expected<void, IoError>> await_server_preface(UniqueFd& socket, std::chrono::milliseconds limit,
                                                                   const zorv_pellux_common::Clock& clock) {
  const auto deadline = clock.now() + limit;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    unsigned char header[9];
    const ssize_t n = ::recv(socket.get(), header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof header)) {
      if (is_settings_frame_header(header)) co_return std::expected<void, IoError>();
      co_return failure(EPROTO);
    }
    if (n == 0) co_return failure(EPROTO);  // closed before a frame
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return last_error();
    if (clock.now() >= deadline) co_return failure(ETIMEDOUT);

    std::error_code wait_error;
    if (n > 0) {
      // Part of the header is there: pause briefly, on the deadline's clock,
      // so that the deadline comes under any clock.
      co_await zorv_pellux_common::runtime::async_wait_until(
          executor, clock, std::min(clock.now() + kPartialHeaderPause, deadline),
          asio::redirect_error(asio::use_awaitable, wait_error));
      continue;
    }
    // Wait until readable or the deadline. The waiter owns the descriptor
    // meanwhile, so that it is closed once if this coroutine is destroyed, and
    // is shared with the deadline's handler, which may run after this step ends
    // (the handlers run on this coroutine's executor, never beside it).
    auto waiter = std::make_shared<asio::posix::stream_descriptor>(executor);
    waiter->assign(socket.get(), wait_error);
    if (wait_error) co_return failure(wait_error);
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
    if (wait_error && wait_error != asio::error::operation_aborted) co_return failure(wait_error);
  }
}

}  // namespace internal

grpc::CompletionQueue& completion_queue() {
  // Never destroyed: the thread waits on it until the process ends, and it
  // keeps gRPC initialised for as long.
  static grpc::CompletionQueue* const queue = [] {
    auto made = std::make_unique<grpc::CompletionQueue>();
    auto started = zorv_pellux_common::start_thread(
        "sdk-completions",
        [cq = made.get()] {
          void* tag = nullptr;
          bool ok = false;
          while (cq->Next(&tag, &ok)) static_cast<PendingCompletion*>(tag)->complete();
        },
        {.detached = true});
    // As a thread that cannot start always did: the caller gets the system
    // error, and the next call tries again. The queue, which no thread
    // holds, goes with the throw.
    if (!started) {
      const int code = started.error().os_code != 0 ? started.error().os_code : EAGAIN;
      throw std::system_error(code, std::generic_category(), "completion queue thread");
    }
    return made.release();
  }();
  return *queue;
}

asio::awaitable<std::expected<UniqueFd, IoError>> connect_to(std::string socket_path,
                                                            const zorv_pellux_common::Clock& clock,
                                                            std::chrono::milliseconds preface_limit) {
  if (socket_path.find('\0') != std::string::npos || socket_path.size() > kMaxSocketPathBytes) {
    co_return failure(EINVAL);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());

  auto opened = platform::socket_platform().open_unix_stream();
  if (!opened) co_return std::unexpected(opened.error());
  UniqueFd socket = std::move(*opened);

  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) co_return last_error();
    // Wait for the connect to finish, then read how it ended. The waiter owns
    // the descriptor meanwhile, so that it is closed once, by the waiter, if
    // this coroutine is destroyed while it waits.
    asio::posix::stream_descriptor waiter(co_await asio::this_coro::executor);
    std::error_code wait_error;
    waiter.assign(socket.get(), wait_error);
    if (wait_error) co_return failure(wait_error);
    socket.release();
    co_await waiter.async_wait(asio::posix::stream_descriptor::wait_write,
                               asio::redirect_error(asio::use_awaitable, wait_error));
    socket = UniqueFd(waiter.release());
    if (wait_error) co_return failure(wait_error);
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
      co_return last_error();
    }
    if (pending != 0) co_return failure(pending);
  }

  const auto peer = zorv_pellux_common::read_peer_credentials(socket.get());
  if (!peer) co_return std::unexpected(peer.error());
  if (peer->uid != 0) {
    logging::warn(kTarget, "Refusing daemon socket: its peer is not root", logging::field("path", zorv_pellux_common::text::utf8_lossy(socket_path)),
                  logging::field("peer_uid", static_cast<std::uint32_t>(peer->uid)));
    co_return failure(EACCES);
  }
  auto preface = co_await internal::await_server_preface(socket, preface_limit, clock);
  if (!preface) co_return std::unexpected(preface.error());
  co_return socket;
}

asio::awaitable<std::expected<UniqueFd, IoError>> connect(const zorv_pellux_common::Clock& clock) {
  co_return co_await connect_to(zorv_pellux_common::paths::daemon_address(), clock);
}

std::expected<std::unique_ptr<PelluxDaemonClient>, IoError> PelluxDaemonClient::open(UniqueFd socket) {
  UniqueFd watch(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!watch) return last_error();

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

bool PelluxDaemonClient::peer_closed() const { return platform::socket_platform().peer_closed(watch_.get()); }

}  // namespace zorv_pellux_client_daemon_sdk::transport
