// The agent's one gRPC server, fed by its own accept loop and driven by a
// small fixed number of completion-queue threads of its own.
//
// What callers may rely on:
// - build() makes gRPC's half of the server: the generic service registered,
//   the completion queues made, the server built and started without a
//   listening port. That is most of what starting a gRPC server costs (gRPC's
//   own start, its configuration, its threads) and needs nothing of the
//   agent's, so it may run before the runtime and the providers exist, on
//   any thread. No call is taken until start().
// - start() adds the agent's half: it asks for the first calls and starts the
//   queue threads; once per server. A server dropped without it, or after it
//   failed, still shuts down in order.
// - add_connection() takes over an accepted connection's descriptor, reads
//   the peer's credentials once, keeps them for the connection's calls and
//   hands the descriptor to gRPC. A connection whose peer is not root is
//   watched and ended when idle (see unprivileged_connections.h).
// - run_accept_loop() accepts until cancelled, and accepts nothing once it
//   is, however fast peers connect: it lets the other work of its executor
//   (a strand's, such as the wait for the stop signal) run every few
//   connections. When the descriptors run out it still takes the next
//   connection on a reserve descriptor: a root caller's is served and an
//   idle unprivileged connection ended to win the descriptor back, any other
//   is closed at once. The shortage is logged
//   when it begins and when it ends (with the number of connections closed),
//   not per attempt. Another transient accept failure is logged and retried
//   after a short pause; any other failure ends the loop.
// - finish_received_calls() (after the listener has stopped accepting) keeps
//   taking calls on the open connections until they have gone quiet: no call
//   open and none arriving for `quiet`, or `limit` has passed. A request the
//   agent has received is then answered rather than cancelled by the shutdown
//   that follows. Blocks; call it from the thread that shuts down.
// - shutdown() stops taking calls, lets the calls in flight be answered (no
//   deadline of its own: each provider's time limit bounds them), ends the
//   queue threads and writes the metric events still queued, within the
//   metric writer's drain limit. It blocks on nothing but those calls and
//   that limit, never on the runtime's blocking pool; call it from a thread
//   of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/awaitable.hpp>
#include <grpcpp/server.h>

#include "agent/error_chain.h"
#include "agent/server/agent_service_server.h"
#include "agent/server/posture_server.h"
#include "agent/transport/unix_listener.h"
#include "common/base/thread_start.h"
#include "common/base/unique_fd.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent::server {

struct ServerOptions {
  // One: gRPC's poller serves one thread at a time, so with a second one most
  // completions are read by one thread and handed to the other with a
  // wake-up (measured: 7.3 against 4.2 context switches per call).
  std::size_t completion_threads = 1;
  // Calls asked for ahead on each queue, so arriving calls find one waiting.
  std::size_t calls_ahead = 16;
  // What a connection whose peer is not root may cost. Their number is also
  // held to one per sixteen descriptors of the process's limit (each holds
  // three), so that they never take more than a fifth of them.
  RefusedConnectionLimits refused;
};

// The drain after a stop signal. Requests the agent has received arrive as
// calls within microseconds while the completion-queue thread keeps up, so a
// tenth of a second without one means none is left; the limit keeps a caller
// that never stops sending from holding the agent.
struct DrainLimits {
  std::chrono::milliseconds quiet{100};
  std::chrono::milliseconds limit{5000};
};

class AgentGrpcServer {
 public:
  // `clock` times the server's waits: its pauses, the drain and the limits
  // of its connections and metric writes.
  static std::expected<std::shared_ptr<AgentGrpcServer>, ErrorChain> build(
      std::shared_ptr<const zorv_pellux_common::Clock> clock, ServerOptions options = {});
  // `runtime` must outlive the server.
  std::expected<void, ErrorChain> start(std::shared_ptr<const PostureServer> posture,
                                        zorv_pellux_common::runtime::Runtime& runtime);
  ~AgentGrpcServer();

  void add_connection(int fd);
  void finish_received_calls(DrainLimits limits = {});
  void shutdown();

  // Accepts connections on `listener` until cancelled (then gives success) or
  // a non-transient accept failure.
  asio::awaitable<std::expected<void, ErrorChain>> run_accept_loop(transport::Listener& listener);

 private:
  AgentGrpcServer(std::shared_ptr<const zorv_pellux_common::Clock> clock, ServerOptions options)
      : clock_(std::move(clock)), options_(options) {}

  const std::shared_ptr<const zorv_pellux_common::Clock> clock_;
  const ServerOptions options_;
  // Outlives the server and every call.
  grpc::AsyncGenericService service_;
  std::unique_ptr<ServingState> state_;  // from start() on
  std::unique_ptr<grpc::Server> server_;
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues_;
  std::vector<zorv_pellux_common::Thread> threads_;
  zorv_pellux_common::UniqueFd reserve_fd_;
  std::once_flag shut_down_;
};

}  // namespace ovra_vpn_client_agent::server
