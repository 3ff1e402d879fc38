#include "agent/serve.h"

#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <atomic>
#include <system_error>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/run.h"
#include "agent/server/grpc_server.h"
#include "agent/server/posture_server.h"
#include "agent/transport/listener.h"
#include "common/base/log_event.h"
#include "common/base/thread_start.h"
#include "common/metrics/recorder.h"

namespace ovra_vpn_client_agent {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace metrics = zorv_pellux_common::metrics;
using metrics::dimensions::AgentStartupStage;

// Shuts the server down on a thread of its own: the wait for the calls in
// flight must not hold a worker, nor depend on a free thread of the blocking
// pool, whose threads may all be stuck in a provider's file access.
asio::awaitable<void> drain(std::shared_ptr<server::AgentGrpcServer> grpc_server) {
  auto ex = co_await asio::this_coro::executor;
  auto drained = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto draining = zorv_pellux_common::start_thread("agent-drain", [grpc_server, drained, done, ex] {
    grpc_server->finish_received_calls();
    grpc_server->shutdown();
    done->store(true);
    asio::post(ex, [drained] { drained->cancel(); });
  });
  if (!draining) {
    grpc_server->shutdown();
    co_return;
  }
  while (!done->load()) co_await drained->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  draining->join();
}

}  // namespace

GrpcServerBuild build_grpc_server_beside() {
  auto build = [] { return server::AgentGrpcServer::build(zorv_pellux_common::real_clock()); };
  try {
    return std::async(std::launch::async, build);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, build);
  }
}

std::unique_ptr<asio::signal_set> register_interrupt(const asio::any_io_executor& executor) {
  auto interrupt = std::make_unique<asio::signal_set>(executor);
  std::error_code ec;
  interrupt->add(SIGINT, ec);
  if (ec) return nullptr;
  return interrupt;
}

asio::awaitable<void> shutdown_signal(asio::signal_set& sigterm, asio::signal_set* interrupt) {
  using namespace asio::experimental::awaitable_operators;
  if (interrupt == nullptr) {
    co_await sigterm.async_wait(asio::use_awaitable);
    logging::info(kTarget, "SIGTERM received, shutting down");
    co_return;
  }
  auto first = co_await (sigterm.async_wait(asio::use_awaitable) || interrupt->async_wait(asio::use_awaitable));
  if (first.index() == 0) {
    logging::info(kTarget, "SIGTERM received, shutting down");
  } else {
    logging::info(kTarget, "Ctrl+C received, shutting down");
  }
}

asio::awaitable<int> serve(zorv_pellux_common::runtime::Runtime& runtime, asio::signal_set& sigterm,
                           const RegistryFactory& providers, GrpcServerBuild& grpc_server_build) {
  using namespace asio::experimental::awaitable_operators;
  metrics::record(metrics::MetricEvent::AgentStart());
  auto registry = std::make_shared<const provider::ProviderRegistry>(providers(runtime));
  auto posture = std::make_shared<const server::PostureServer>(registry);

  // Before the socket accepts, so that an interrupt from then on stops the
  // service gracefully instead of ending the process.
  auto interrupt = register_interrupt(co_await asio::this_coro::executor);
  // The gRPC server is started on the blocking pool while the listener is
  // made (its gRPC half has been building since the start): the first call is
  // answered once both are ready, and neither waits for the other.
  auto start_server = [posture, &runtime, &grpc_server_build] {
    auto built = grpc_server_build.get();
    if (!built) return built;
    if (auto started = (*built)->start(posture, runtime); !started) {
      return decltype(built)(std::unexpected(std::move(started.error())));
    }
    return built;
  };
  auto [listener, started] =
      co_await (transport::create_listener(runtime) && runtime.run_blocking(start_server));
  if (!listener) {
    if (started) (*started)->shutdown();
    report_fatal("Transport creation failed", AgentStartupStage::Transport, listener.error());
    co_return 12;
  }
  if (!started) {
    report_fatal("gRPC server failed", AgentStartupStage::Server, started.error());
    co_return 13;
  }
  std::shared_ptr<server::AgentGrpcServer> grpc_server = *started;

  auto ended = co_await (grpc_server->run_accept_loop(*listener) || shutdown_signal(sigterm, interrupt.get()));

  // No new connections from here on; the open ones finish their requests.
  listener->close();
  co_await drain(grpc_server);

  if (ended.index() == 0) {
    const auto& accepted = std::get<0>(ended);
    report_fatal("gRPC server failed", AgentStartupStage::Server,
                   accepted ? ErrorChain("the accept loop ended") : accepted.error());
    co_return 13;
  }
  logging::info(kTarget, "Agent shut down gracefully");
  co_return 0;
}

}  // namespace ovra_vpn_client_agent
