// The gRPC face of the agent: every request, whatever its path, first passes
// the caller check; then "/agent.AgentService/CollectPosture" goes to the
// PostureServer and any other path is answered UNIMPLEMENTED (grpc-status 12,
// empty body, request body unread).
//
// The accept loop sends a connection whose peer is root to the serving
// instance and any other to a refusing instance, which answers every request
// PERMISSION_DENIED even if its table entry were to say root. Credentials are
// fixed when a connection is made, so checking them per request on the
// connection's own table entry gives the same answer as a check per
// connection, and each refusal is logged and recorded per request.
#pragma once

#include <memory>

#include <grpcpp/generic/async_generic_service.h>

#include "agent/server/connection_table.h"
#include "agent/server/posture_server.h"
#include "common/runtime.h"

namespace ovra_vpn_client_agent::server {

inline constexpr std::string_view kCollectPosturePath = "/agent.AgentService/CollectPosture";

class AgentServiceServer : public grpc::CallbackGenericService {
 public:
  enum class Mode { Serve, RefuseAll };

  // `runtime` must outlive the server's requests.
  AgentServiceServer(Mode mode, std::shared_ptr<const PostureServer> posture, zorv_pellux_common::runtime::Runtime& runtime,
                     std::shared_ptr<const ConnectionTable> connections);

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

 private:
  Mode mode_;
  std::shared_ptr<const PostureServer> posture_;
  zorv_pellux_common::runtime::Runtime& runtime_;
  std::shared_ptr<const ConnectionTable> connections_;
};

}  // namespace ovra_vpn_client_agent::server
