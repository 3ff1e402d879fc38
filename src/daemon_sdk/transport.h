// The connection under a daemon client: the Unix socket we connect ourselves,
// the gRPC channel laid over it, and the adapter from gRPC's completion-queue
// API to Asio awaitables.
//
// One connection attempt is one socket connect to the path asked for at that
// moment, with no retry and no time limit; the peer must be root, since the
// client hands it passwords. gRPC only gets the descriptor once it is
// connected and checked, so it never reconnects on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include "common/base/clock.h"
#include "common/base/io_error.h"
#include "common/base/unique_fd.h"

namespace zorv_pellux_client_daemon_sdk::transport {

using zorv_pellux_common::IoError;
using zorv_pellux_common::UniqueFd;

// The longest socket path a Unix address takes here: 103 bytes (104 bytes
// with the terminating NUL, the macOS limit).
inline constexpr std::size_t kMaxSocketPathBytes = 103;

// How long a connection attempt waits for the daemon's HTTP/2 SETTINGS frame.
// A local daemon sends it as soon as it accepts (well under a millisecond
// here); the limit only stops a peer that accepts and says nothing.
inline constexpr std::chrono::milliseconds kServerPrefaceLimit{10'000};

// Connects a non-blocking, close-on-exec Unix stream socket to `socket_path`:
// one attempt. Fails before making a socket when the path holds a NUL byte or
// is too long (EINVAL); fails with EACCES (and a warn line naming the peer's
// user id) when the peer is not root; fails with EPROTO when the peer's first
// bytes are not an HTTP/2 SETTINGS frame (or it closes first), and with
// ETIMEDOUT when they do not come within `preface_limit` on `clock`. The
// SETTINGS frame is left unread for gRPC.
[[nodiscard]] asio::awaitable<std::expected<UniqueFd, IoError>> connect_to(
    std::string socket_path, const zorv_pellux_common::Clock& clock,
    std::chrono::milliseconds preface_limit = kServerPrefaceLimit);

// connect_to the daemon's fixed socket path, asked anew at each call.
[[nodiscard]] asio::awaitable<std::expected<UniqueFd, IoError>> connect(const zorv_pellux_common::Clock& clock);

// The service stub over one connected socket. gRPC owns the socket; a
// duplicate of it is kept only to notice when the daemon has gone.
class PelluxDaemonClient {
 public:
  // Every request goes with the authority "[::]:0", uncompressed, with no
  // deadline; replies over 4 MiB (4,194,304 bytes) are refused.
  [[nodiscard]] static std::expected<std::unique_ptr<PelluxDaemonClient>, IoError> open(UniqueFd socket);

  // True once the peer has closed the connection or it broke.
  bool peer_closed() const;

  grpc::GenericStub& stub() { return *stub_; }

 private:
  PelluxDaemonClient() = default;
  UniqueFd watch_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<grpc::GenericStub> stub_;
};

inline constexpr int kMaxReplyBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kAuthority = "[::]:0";

// A call waiting for gRPC to finish it; the completion thread calls
// complete() once, from its own thread, with ownership of the object.
class PendingCompletion {
 public:
  virtual ~PendingCompletion() = default;
  virtual void complete() = 0;
};

// The completion queue every daemon call is started on. One thread of its
// own, started with it on first use, takes each finished call from it and
// calls complete(). Both live for the rest of the process.
//
// Not gRPC's callback API: gRPC 1.51 passes each callback through two of its
// own threads before it runs, and that hand-over doubles a call's wait here.
grpc::CompletionQueue& completion_queue();

namespace detail {
// One started call: the waiting handler, the work that keeps its executor
// running, and what gRPC fills in.
template <class Handler, class Work>
struct PendingUnaryCall final : PendingCompletion {
  PendingUnaryCall(Handler h, Work w) : handler(std::move(h)), executor(std::move(w)) {}
  void complete() override {
    std::unique_ptr<PendingUnaryCall> self(this);
    Work target = self->executor;
    asio::post(target, [self = std::move(self)]() mutable {
      // The reader lives in the call's memory, which goes with the context;
      // the resumed caller may drop the context at once.
      self->reader.reset();
      auto slot = asio::get_associated_cancellation_slot(self->handler);
      if (slot.is_connected()) slot.clear();
      std::move(self->handler)(std::move(self->status));
    });
  }
  Handler handler;
  Work executor;
  grpc::Status status;
  // Last, so that it goes first should the handler be dropped unrun.
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
};
}  // namespace detail

// Starts one unary call and completes `token` with its grpc::Status on the
// token's executor. The context, method name and both buffers must outlive
// the completion. A cancellation of the awaiting operation cancels the call;
// the completion still comes from gRPC.
template <class Token>
auto async_unary_call(grpc::GenericStub& stub, grpc::ClientContext& context, const std::string& method,
                      const grpc::ByteBuffer& request, grpc::ByteBuffer& response, Token&& token) {
  return asio::async_initiate<Token, void(grpc::Status)>(
      [&stub, &context, &method, &request, &response](auto handler) {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([&context](asio::cancellation_type) { context.TryCancel(); });
        }
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        auto* pending = new detail::PendingUnaryCall<Handler, decltype(work)>(std::move(handler), std::move(work));
        pending->reader = stub.PrepareUnaryCall(&context, method, request, &completion_queue());
        pending->reader->StartCall();
        pending->reader->Finish(&response, &pending->status, static_cast<PendingCompletion*>(pending));
      },
      token);
}

inline asio::awaitable<grpc::Status> unary_call(grpc::GenericStub& stub, grpc::ClientContext& context,
                                                const std::string& method, const grpc::ByteBuffer& request,
                                                grpc::ByteBuffer& response) {
  co_return co_await async_unary_call(stub, context, method, request, response, asio::use_awaitable);
}

}  // namespace zorv_pellux_client_daemon_sdk::transport
