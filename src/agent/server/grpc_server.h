// The agent's gRPC servers fed by its own accept loop.
//
// What callers may rely on:
// - start() builds two servers without listening ports: one serving root
//   callers, one refusing everyone else (see agent_service_server.h).
// - add_connection() takes over an accepted connection's descriptor, reads
//   the peer's credentials once and hands it to the server for that caller.
// - shutdown() stops both servers, letting the requests in flight finish
//   without a deadline; it blocks, so it belongs on the blocking pool.
// - run_accept_loop() accepts until cancelled; the transient accept failures
//   (out of descriptors, aborted connection, interrupted) are logged and
//   retried after a short pause, any other failure ends it.
#pragma once

#include <expected>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>
#include <grpcpp/server.h>

#include "agent/error_chain.h"
#include "agent/server/agent_service_server.h"
#include "agent/server/connection_table.h"
#include "agent/server/posture_server.h"
#include "agent/transport/unix_listener.h"
#include "common/runtime.h"

namespace ovra_vpn_client_agent::server {

class AgentGrpcServer {
 public:
  // `runtime` must outlive the server.
  static std::expected<std::shared_ptr<AgentGrpcServer>, ErrorChain> start(std::shared_ptr<const PostureServer> posture,
                                                                           zorv_pellux_common::runtime::Runtime& runtime);
  ~AgentGrpcServer();

  void add_connection(int fd);
  void shutdown();

  // Accepts connections on `listener` until cancelled (then gives success) or
  // a non-transient accept failure.
  asio::awaitable<std::expected<void, ErrorChain>> run_accept_loop(transport::Listener& listener);

 private:
  AgentGrpcServer(std::shared_ptr<ConnectionTable> connections, std::unique_ptr<AgentServiceServer> serving,
                  std::unique_ptr<AgentServiceServer> refusing)
      : connections_(std::move(connections)), serving_(std::move(serving)), refusing_(std::move(refusing)) {}

  std::shared_ptr<ConnectionTable> connections_;
  // The services outlive the servers that call them.
  std::unique_ptr<AgentServiceServer> serving_;
  std::unique_ptr<AgentServiceServer> refusing_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<grpc::Server> refusal_server_;
  std::once_flag shut_down_;
};

}  // namespace ovra_vpn_client_agent::server
