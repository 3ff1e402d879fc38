#include "agent/serve.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "agent.grpc.pb.h"
#include "agent/server/grpc_server.h"
#include "agent/server/posture_server.h"
#include "agent/test_providers.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent {
namespace {

namespace rt = zorv_pellux_common::runtime;

std::shared_ptr<const server::PostureServer> posture_with_crowdstrike() {
  auto registry = std::make_shared<const provider::ProviderRegistry>(provider::ProviderRegistry::Providers{
      {agent::PROVIDER_CROWDSTRIKE,
       std::make_shared<testing::FixedProvider>(agent::PROVIDER_CROWDSTRIKE, std::string("eyJ.start.test"))}},
      zorv_pellux_common::real_clock());
  return std::make_shared<const server::PostureServer>(registry);
}

// The server the building thread starts is the one that answers: a call on a
// connection handed to it gets the provider's token (or, for a caller that is
// not root, the refusal), whether start() comes before the build has ended or
// after another server's whole build.
TEST(GrpcServerBuild, TheServerItStartsAnswersCalls) {
  rt::Runtime runtime(zorv_pellux_common::real_clock(), rt::Options{.worker_threads = 2});
  GrpcServerBuild early;
  std::optional<GrpcServerBuild::Started> started;
  {
    // Built while the first one is built and started, so usually done by the
    // time it is handed its half.
    GrpcServerBuild late;
    started = runtime.block_on(early.start(posture_with_crowdstrike(), runtime));
    ASSERT_TRUE(started->has_value()) << to_string(started->error());
    auto also_started = runtime.block_on(late.start(posture_with_crowdstrike(), runtime));
    ASSERT_TRUE(also_started.has_value()) << to_string(also_started.error());
    (*also_started)->shutdown();
  }
  const std::shared_ptr<server::AgentGrpcServer> server = **started;

  // Non-blocking, as the accept loop hands connections over.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
  server->add_connection(fds[0]);
  auto stub = agent::AgentService::NewStub(grpc::CreateInsecureChannelFromFd("agent", fds[1]));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  agent::CollectPostureRequest request;
  request.add_providers(agent::PROVIDER_CROWDSTRIKE);
  agent::CollectPostureResponse response;
  const grpc::Status status = stub->CollectPosture(&context, request, &response);
  if (::geteuid() == 0) {
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_EQ(response.results_size(), 1);
    EXPECT_EQ(response.results(0).token(), "eyJ.start.test");
  } else {
    EXPECT_EQ(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  }
  stub.reset();
  server->shutdown();
  runtime.shutdown();
}

}  // namespace
}  // namespace ovra_vpn_client_agent
