// The gRPC face of the agent, on gRPC's asynchronous generic API: every
// request, whatever its path, first passes the caller check on the
// credentials its connection was accepted with; then
// "/agent.AgentService/CollectPosture" goes to the PostureServer and any
// other path is answered UNIMPLEMENTED (grpc-status 12, empty body, request
// body unread).
//
// A call is handled on the completion-queue thread that received it: the
// check, decoding, the providers that answer at once and the encoding run
// there without a hand-off while few calls are in progress; with many, the
// providers and the encoding move to the SideWorker,
// so that the queue thread goes on serving the others. Only when a provider
// has to wait does the call move to the runtime, where each provider's time
// limit is a timer; its reply is then sent from there. The metric events of a call go to the
// MetricWriter once its reply has been sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server_context.h>

#include "agent/server/connection_table.h"
#include "agent/server/metric_writer.h"
#include "agent/server/posture_server.h"
#include "agent/server/side_worker.h"
#include "agent/server/unprivileged_connections.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent::server {

inline constexpr std::string_view kCollectPosturePath = "/agent.AgentService/CollectPosture";

// A completion-queue tag: what happens when its operation completes.
class CompletionTag {
 public:
  virtual void proceed(bool ok) = 0;

 protected:
  ~CompletionTag() = default;
};

// What every call of the server shares. It outlives the calls: the server
// is shut down and its queues drained before it goes.
struct ServingState {
  ServingState(grpc::AsyncGenericService& s, std::shared_ptr<const PostureServer> p,
               zorv_pellux_common::runtime::Runtime& r, std::shared_ptr<UnprivilegedConnections> u,
               std::shared_ptr<const zorv_pellux_common::Clock> clock)
      : service(s), posture(std::move(p)), runtime(r), unprivileged(std::move(u)), metrics(clock), side("agent-side", std::move(clock)) {}

  // Registered with the server, which was built before the rest of this.
  grpc::AsyncGenericService& service;
  std::shared_ptr<const PostureServer> posture;
  zorv_pellux_common::runtime::Runtime& runtime;
  ConnectionTable connections;
  std::shared_ptr<UnprivilegedConnections> unprivileged;
  MetricWriter metrics;
  SideWorker side;
  // CollectPosture calls past the caller check and not yet answered.
  std::atomic<std::size_t> in_progress{0};
  // Every call that arrived, and those not yet answered: what the drain at
  // shutdown watches.
  std::atomic<std::uint64_t> arrivals{0};
  std::atomic<std::size_t> open_calls{0};
};

// Asks gRPC for the next call on `cq`; that call, once it arrives, asks for
// the one after it and handles itself to the end.
void await_next_call(ServingState& state, grpc::ServerCompletionQueue* cq);

}  // namespace ovra_vpn_client_agent::server
