#include "agent/serve.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/exit_codes.h"
#include "agent/run.h"
#include "agent/server/grpc_server.h"
#include "agent/server/posture_server.h"
#include "agent/transport/listener.h"
#include "common/log/log.h"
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

// `built` stays with the caller: when the start fails, the caller hands the
// failure on before the server goes, since its shutdown may wait for gRPC
// threads that could not start either.
GrpcServerBuild::Started start_built(std::shared_ptr<const server::PostureServer> posture,
                                     zorv_pellux_common::runtime::Runtime& runtime,
                                     const GrpcServerBuild::Started& built) {
  if (!built) return built;
  try {
    if (auto started = (*built)->start(std::move(posture), runtime); !started) {
      return std::unexpected(std::move(started.error()));
    }
  } catch (const std::exception& e) {
    return std::unexpected(ErrorChain(e.what()).context("the gRPC server could not be started"));
  }
  return built;
}

// gRPC's half of the server; memory running out is its failure.
GrpcServerBuild::Started build_server() {
  try {
    return server::AgentGrpcServer::build(zorv_pellux_common::real_clock());
  } catch (const std::exception& e) {
    return std::unexpected(ErrorChain(e.what()).context("the gRPC server could not be started"));
  }
}

// A server whose start failed, when no thread of its own can take it: its
// shutdown may wait for ever for gRPC threads that never started, so it is
// kept for the rest of the process, which ends with the failure.
void keep_for_process(std::shared_ptr<server::AgentGrpcServer> server) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::shared_ptr<server::AgentGrpcServer>>();
  std::lock_guard lock(mu);
  kept->push_back(std::move(server));
}

}  // namespace

// What the building thread and start() share.
struct GrpcServerBuild::Shared {
  std::mutex mu;
  // Rung when start() hands over or gives up, and when the thread ends.
  std::condition_variable changed;
  // Guarded by mu: all below.
  bool abandoned = false;
  bool thread_ended = false;
  std::shared_ptr<const server::PostureServer> posture;  // the agent's half, from start()
  zorv_pellux_common::runtime::Runtime* runtime = nullptr;
  std::function<void()> on_started;
  std::optional<Started> started;
};

GrpcServerBuild::GrpcServerBuild() {
  try {
    shared_ = std::make_shared<Shared>();
  } catch (const std::bad_alloc&) {
    return;  // start() builds the server itself
  }
  auto build_then_start = [shared = shared_] {
    {
      // Goes on this thread, whatever happens: a server whose start failed or
      // that nobody took may wait for ever in its shutdown, and nothing waits
      // for this thread without a bound.
      Started built = build_server();
      std::unique_lock lock(shared->mu);
      shared->changed.wait(lock, [&] { return shared->abandoned || shared->posture != nullptr; });
      if (!shared->abandoned) {
        auto posture = shared->posture;
        auto& runtime = *shared->runtime;
        lock.unlock();
        Started started = start_built(std::move(posture), runtime, built);
        lock.lock();
        std::function<void()> notify;
        if (!shared->abandoned) {
          shared->started.emplace(std::move(started));
          notify = std::move(shared->on_started);
        }
        lock.unlock();
        if (notify) notify();
      }
    }
    {
      std::lock_guard lock(shared->mu);
      shared->thread_ended = true;
    }
    shared->changed.notify_all();
  };
  // Without a thread, start() builds it.
  if (auto started = zorv_pellux_common::start_thread("grpc-build", std::move(build_then_start))) {
    thread_ = std::move(*started);
  }
}

GrpcServerBuild::~GrpcServerBuild() { end_within(kEndLimit); }

bool GrpcServerBuild::end_within(zorv_pellux_common::Clock::duration limit) {
  if (!thread_.joinable()) return !server_kept_;
  const auto& clock = *zorv_pellux_common::real_clock();
  std::unique_lock lock(shared_->mu);
  shared_->abandoned = true;
  shared_->changed.notify_all();
  if (!zorv_pellux_common::wait_until(shared_->changed, lock, clock, clock.now() + limit,
                                      [&] { return shared_->thread_ended; })) {
    thread_.detach();  // it holds what it uses
    return false;
  }
  thread_.join();  // it has nothing left to do but return
  return !server_kept_;
}

asio::awaitable<GrpcServerBuild::Started> GrpcServerBuild::start(std::shared_ptr<const server::PostureServer> posture,
                                                                 zorv_pellux_common::runtime::Runtime& runtime) {
  if (!thread_.joinable()) {
    Started built = build_server();
    Started started = start_built(std::move(posture), runtime, built);
    if (!started && built) {
      keep_for_process(std::move(*built));
      server_kept_ = true;
    }
    co_return started;
  }
  auto ex = co_await asio::this_coro::executor;
  // Rung by the building thread once it has started the server.
  auto ready = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(shared_->mu);
    shared_->posture = std::move(posture);
    shared_->runtime = &runtime;
    shared_->on_started = [ready, ex] { asio::post(ex, [ready] { ready->cancel(); }); };
  }
  shared_->changed.notify_all();
  for (;;) {
    std::optional<Started> started;
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->started) started.emplace(std::move(*shared_->started));
    }
    if (started) co_return std::move(*started);
    co_await ready->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      std::lock_guard lock(shared_->mu);
      if (shared_->started) {
        // Started meanwhile: nobody serves with it, and the process is on a
        // failure road.
        if (*shared_->started) {
          keep_for_process(std::move(**shared_->started));
          server_kept_ = true;
        }
        shared_->started.reset();
      }
      // Otherwise the thread keeps the server it is starting, and drops it.
      shared_->abandoned = true;
      co_return std::unexpected(ErrorChain("the start was cancelled"));
    }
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
  // The gRPC server is started by its building thread while the listener is
  // made: the first call is answered once both are ready, and neither waits
  // for the other.
  auto starting = grpc_server_build.start(posture, runtime);
  auto [listener, started] = co_await (transport::create_listener(runtime) && std::move(starting));
  if (!listener) {
    if (started) (*started)->shutdown();
    report_fatal("Transport creation failed", AgentStartupStage::Transport, listener.error());
    co_return exit_code::kListenerFailed;
  }
  if (!started) {
    report_fatal("gRPC server failed", AgentStartupStage::Server, started.error());
    co_return exit_code::kServerFailed;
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
    co_return exit_code::kServerFailed;
  }
  logging::info(kTarget, "Agent shut down gracefully");
  exit_code_known(exit_code::kStopped);
  co_return exit_code::kStopped;
}

}  // namespace ovra_vpn_client_agent
