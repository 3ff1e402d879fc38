// The agent's service life: listen, serve root callers, drain on a stop signal.
//
// What callers may rely on:
// - serve() gives the exit code (agent/exit_codes.h): kStopped after a stop
//   signal once every request received on an open connection has been
//   answered, kListenerFailed when the listener cannot be made,
//   kServerFailed when the server fails. At the signal the accept loop stops,
//   however fast peers connect, and the listener is closed. The open
//   connections' calls are still taken until none has arrived or been open
//   for 100 ms (5 s at most); then the calls in flight finish, each within
//   its provider's time limit. So with no collection in flight the agent
//   exits within about 7 s of the signal (5 s for calls still arriving, 2 s
//   for the metric events still queued), whatever its peers keep doing.
//   Failures are logged with `fatal` = true and recorded as start-up
//   failures.
// - shutdown_signal() completes at the next SIGTERM on `sigterm` or at an
//   interrupt (SIGINT on `interrupt`), whichever comes first. serve()
//   registers SIGINT before its socket accepts; when that fails `interrupt` is
//   null and only SIGTERM ends the service.
// - GrpcServerBuild, once made, builds gRPC's half of the server
//   (AgentGrpcServer::build) on a thread of its own, beside the start-up
//   steps before serve(). serve() hands it the agent's half (start()), and
//   that same thread starts the server as soon as both are there, so the
//   first call waits for no hand-over between threads; without a thread,
//   start() builds and starts the server itself. end_within() (also run when
//   it is dropped) gives up the start if start() has not come, and waits at
//   most `limit` for the thread: a server whose start failed, or that nobody
//   took, is shut down on that thread, and gRPC's shutdown may wait for ever
//   for threads of its own that could not start. It answers false when the
//   thread is left running, or when such a server had to be kept for the
//   rest of the process: the process should then end at once with _Exit,
//   its exit handlers and static destructors could run under gRPC's threads.
// Log target: "ovra_vpn_client_agent".
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>

#include "agent/error_chain.h"
#include "agent/provider/registry.h"
#include "common/base/clock.h"
#include "common/base/thread_start.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent {

namespace server {
class AgentGrpcServer;
class PostureServer;
}

using RegistryFactory = std::function<provider::ProviderRegistry(zorv_pellux_common::runtime::Runtime&)>;

inline constexpr std::string_view kTarget = "ovra_vpn_client_agent";

class GrpcServerBuild {
 public:
  using Started = std::expected<std::shared_ptr<server::AgentGrpcServer>, ErrorChain>;

  // How long the program waits, once its exit code is known, for what it
  // started to end: the service's task, and this build's thread (the
  // destructor's wait).
  static constexpr std::chrono::seconds kEndLimit{2};

  GrpcServerBuild();
  ~GrpcServerBuild();
  GrpcServerBuild(const GrpcServerBuild&) = delete;
  GrpcServerBuild& operator=(const GrpcServerBuild&) = delete;

  // At most once; `runtime` must outlive the server.
  asio::awaitable<Started> start(std::shared_ptr<const server::PostureServer> posture,
                                 zorv_pellux_common::runtime::Runtime& runtime);
  // After start() has completed, or instead of it.
  bool end_within(zorv_pellux_common::Clock::duration limit);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;  // null when there was no memory for it
  zorv_pellux_common::Thread thread_;
  // A failed server was kept for the rest of the process (set by start()).
  std::atomic<bool> server_kept_{false};
};

asio::awaitable<int> serve(zorv_pellux_common::runtime::Runtime& runtime, asio::signal_set& sigterm,
                           const RegistryFactory& providers, GrpcServerBuild& grpc_server);

std::unique_ptr<asio::signal_set> register_interrupt(const asio::any_io_executor& executor);
asio::awaitable<void> shutdown_signal(asio::signal_set& sigterm, asio::signal_set* interrupt);

}  // namespace ovra_vpn_client_agent
