#include "agent/server/grpc_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>

#include "common/base/clock.h"
#include "common/log/log.h"
#include "common/base/text.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace rt = zorv_pellux_common::runtime;
using zorv_pellux_common::text::os_error_text;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::server";

bool is_out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

bool is_transient_accept_error(int err) {
  return err == ECONNABORTED || err == EINTR || err == ENOBUFS || err == ENOMEM;
}

zorv_pellux_common::UniqueFd open_reserve() {
  return zorv_pellux_common::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

void serve_queue(grpc::ServerCompletionQueue* cq) {
  void* tag = nullptr;
  bool ok = false;
  while (cq->Next(&tag, &ok)) static_cast<CompletionTag*>(tag)->proceed(ok);
}

bool is_root(const security::ConnectionInfo& info) { return info.credentials && info.credentials->uid == 0; }

// Connections accepted in a row before the loop lets the other work of its
// strand run (the stop signal is awaited there): a peer that connects as fast
// as the loop accepts never lets the loop wait for the listener.
constexpr int kAcceptsPerTurn = 32;

asio::awaitable<bool> cancelled() {
  co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

}  // namespace

std::expected<std::shared_ptr<AgentGrpcServer>, ErrorChain> AgentGrpcServer::build(std::shared_ptr<const zorv_pellux_common::Clock> clock,
                                                                                   ServerOptions options) {
  std::shared_ptr<AgentGrpcServer> server(new AgentGrpcServer(std::move(clock), options));
  grpc::ServerBuilder builder;
  // No keep-alive pings of our own; everything else stays at gRPC's defaults.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, INT_MAX);
  builder.RegisterAsyncGenericService(&server->service_);
  const std::size_t threads = options.completion_threads > 0 ? options.completion_threads : 1;
  for (std::size_t i = 0; i < threads; ++i) server->queues_.push_back(builder.AddCompletionQueue());
  server->server_ = builder.BuildAndStart();
  if (!server->server_) return std::unexpected(ErrorChain("the gRPC server could not be started"));
  return server;
}

std::expected<void, ErrorChain> AgentGrpcServer::start(std::shared_ptr<const PostureServer> posture,
                                                       rt::Runtime& runtime) {
  RefusedConnectionLimits refused = options_.refused;
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    refused.max_connections = std::clamp<std::size_t>(descriptors.rlim_cur / 16, 1, refused.max_connections);
  }
  auto unprivileged = std::make_shared<UnprivilegedConnections>(runtime.get_executor(), refused, clock_);
  state_ = std::make_unique<ServingState>(service_, std::move(posture), runtime, std::move(unprivileged), clock_);
  for (auto& cq : queues_) {
    for (std::size_t i = 0; i < options_.calls_ahead; ++i) await_next_call(*state_, cq.get());
  }
  for (auto& cq : queues_) {
    auto thread = zorv_pellux_common::start_thread("grpc-queue", [queue = cq.get()] { serve_queue(queue); });
    if (!thread) {
      // Shut down as the server goes: that may wait for gRPC threads that
      // could not start either, and the failure must reach the caller first.
      return std::unexpected(ErrorChain(to_string(thread.error())).context("the gRPC server could not be started"));
    }
    threads_.push_back(std::move(*thread));
  }
  reserve_fd_ = open_reserve();
  return {};
}

AgentGrpcServer::~AgentGrpcServer() { shutdown(); }

void AgentGrpcServer::add_connection(int fd) {
  const auto info = security::read_connection_info(fd);
  // A refused peer reaches gRPC through a relay that bounds what it can send.
  const int served = is_root(info) ? fd : state_->unprivileged->add(fd);
  if (served < 0) return;
  if (!state_->connections.set(served, info)) {
    if (served != fd) state_->unprivileged->remove(served);
    ::close(served);
    return;
  }
  // gRPC owns the descriptor from here on.
  grpc::AddInsecureChannelFromFd(server_.get(), served);
}

void AgentGrpcServer::finish_received_calls(DrainLimits limits) {
  // Refused peers get nothing more; their calls are no reason to wait.
  state_->unprivileged->end_all();
  const auto& clock = clock_;
  const auto until = clock->now() + limits.limit;
  auto quiet_since = clock->now();
  auto seen = state_->arrivals.load(std::memory_order_relaxed);
  // A dedicated thread looks every few milliseconds; the queue thread goes on
  // taking calls meanwhile, each arriving one asking for the next.
  const auto step = std::max(limits.quiet / 10, std::chrono::milliseconds(1));
  while (clock->now() < until) {
    clock->sleep_for(step);
    const auto arrived = state_->arrivals.load(std::memory_order_relaxed);
    if (arrived != seen || state_->open_calls.load(std::memory_order_relaxed) != 0) {
      seen = arrived;
      quiet_since = clock->now();
    } else if (clock->now() - quiet_since >= limits.quiet) {
      return;
    }
  }
}

void AgentGrpcServer::shutdown() {
  std::call_once(shut_down_, [this] {
    if (state_) state_->unprivileged->end_all();
    // Lets the calls in flight finish; the queues are drained until they end.
    if (server_) server_->Shutdown();
    for (auto& cq : queues_) cq->Shutdown();
    for (auto& t : threads_) t.join();
    // A queue no thread serves (the server was never started, or its thread
    // could not be) is drained here: gRPC requires it before the queue goes.
    for (std::size_t i = threads_.size(); i < queues_.size(); ++i) serve_queue(queues_[i].get());
    if (state_) {
      state_->side.stop();
      state_->metrics.stop();
    }
  });
}

asio::awaitable<std::expected<void, ErrorChain>> AgentGrpcServer::run_accept_loop(transport::Listener& listener) {
  // A cancellation is looked for between connections, not thrown at a wait.
  co_await asio::this_coro::throw_if_cancelled(false);
  bool short_of_descriptors = false;
  std::uint64_t closed_at_once = 0;
  for (;;) {
    auto [wait_error] = co_await listener.async_wait(asio::socket_base::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
    if (wait_error == asio::error::operation_aborted) co_return std::expected<void, ErrorChain>{};
    if (wait_error) co_return std::unexpected(ErrorChain(wait_error.message()).context("Failed to accept a connection"));
    for (int turn = 1;; ++turn) {
      if (turn % kAcceptsPerTurn == 0) {
        co_await asio::post(co_await asio::this_coro::executor, asio::experimental::as_tuple(asio::use_awaitable));
      }
      // Nothing is accepted once the loop is cancelled, busy or not.
      if (co_await cancelled()) co_return std::expected<void, ErrorChain>{};
      int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (short_of_descriptors) {
          short_of_descriptors = false;
          logging::info(kTarget, "Descriptors available again", logging::field("closed_connections", closed_at_once));
        }
        add_connection(fd);
        continue;
      }
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) break;
      if (is_out_of_descriptors(err)) {
        if (!short_of_descriptors) {
          short_of_descriptors = true;
          closed_at_once = 0;
          logging::warn(kTarget, "Out of descriptors: new connections are closed unless root's",
                        logging::field("error", os_error_text(err)),
                        logging::field("unprivileged_connections", state_->unprivileged->size()));
        }
        if (!reserve_fd_ && !state_->unprivileged->evict_one()) {
          // Nothing of ours to give back: wait for a connection to end.
          co_await rt::sleep_for(std::chrono::milliseconds(100), *clock_);
          break;
        }
        reserve_fd_.reset();
        fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        const int reserve_err = errno;
        if (fd >= 0) {
          if (is_root(security::read_connection_info(fd))) {
            state_->unprivileged->evict_one();
            add_connection(fd);
          } else {
            ::close(fd);
            ++closed_at_once;
          }
        }
        reserve_fd_ = open_reserve();
        if (fd >= 0) continue;
        // The descriptor is taken before the queue is looked at: nothing was
        // waiting after all, or the reserve alone was not enough.
        if (reserve_err != EAGAIN && reserve_err != EWOULDBLOCK) co_await rt::sleep_for(std::chrono::milliseconds(100), *clock_);
        break;
      }
      if (!is_transient_accept_error(err)) {
        co_return std::unexpected(ErrorChain(os_error_text(err)).context("Failed to accept a connection"));
      }
      logging::warn(kTarget, "Accepting a connection failed, retrying", logging::field("error", os_error_text(err)));
      co_await rt::sleep_for(std::chrono::milliseconds(100), *clock_);
      break;
    }
  }
}

}  // namespace ovra_vpn_client_agent::server
