#include "agent/server/grpc_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>

#include "common/logging/event.h"
#include "common/text.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace rt = zorv_pellux_common::runtime;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::server";

std::unique_ptr<grpc::Server> build(AgentServiceServer& service) {
  grpc::ServerBuilder builder;
  // No keep-alive pings of our own; everything else stays at gRPC's defaults.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, INT_MAX);
  builder.RegisterCallbackGenericService(&service);
  return builder.BuildAndStart();
}

bool is_transient_accept_error(int err) {
  return err == EMFILE || err == ENFILE || err == ECONNABORTED || err == EINTR || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

std::expected<std::shared_ptr<AgentGrpcServer>, ErrorChain> AgentGrpcServer::start(
    std::shared_ptr<const PostureServer> posture, rt::Runtime& runtime) {
  auto connections = std::make_shared<ConnectionTable>();
  auto serving = std::make_unique<AgentServiceServer>(AgentServiceServer::Mode::Serve, posture, runtime, connections);
  auto refusing = std::make_unique<AgentServiceServer>(AgentServiceServer::Mode::RefuseAll, posture, runtime, connections);
  std::shared_ptr<AgentGrpcServer> server(
      new AgentGrpcServer(std::move(connections), std::move(serving), std::move(refusing)));
  server->server_ = build(*server->serving_);
  server->refusal_server_ = build(*server->refusing_);
  if (!server->server_ || !server->refusal_server_) {
    server->shutdown();
    return std::unexpected(ErrorChain("the gRPC server could not be started"));
  }
  return server;
}

AgentGrpcServer::~AgentGrpcServer() { shutdown(); }

void AgentGrpcServer::add_connection(int fd) {
  auto info = security::read_connection_info(fd);
  const bool root = info.credentials && info.credentials->uid == 0 && info.credentials->pid;
  connections_->add(fd, std::move(info));
  // gRPC owns the descriptor from here on.
  grpc::AddInsecureChannelFromFd((root ? server_ : refusal_server_).get(), fd);
}

void AgentGrpcServer::shutdown() {
  std::call_once(shut_down_, [this] {
    // Shutdown() lets the calls in flight finish; there is no deadline.
    for (auto* s : {&server_, &refusal_server_}) {
      if (*s) (*s)->Shutdown();
    }
  });
}

asio::awaitable<std::expected<void, ErrorChain>> AgentGrpcServer::run_accept_loop(transport::Listener& listener) {
  for (;;) {
    auto [wait_error] = co_await listener.async_wait(asio::socket_base::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
    if (wait_error == asio::error::operation_aborted) co_return std::expected<void, ErrorChain>{};
    if (wait_error) co_return std::unexpected(ErrorChain(wait_error.message()).context("Failed to accept a connection"));
    for (;;) {
      const int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        add_connection(fd);
        continue;
      }
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) break;
      if (!is_transient_accept_error(err)) {
        co_return std::unexpected(
            ErrorChain(zorv_pellux_common::text::os_error_text(err)).context("Failed to accept a connection"));
      }
      logging::warn(kTarget, "Accepting a connection failed, retrying",
                    logging::field("error", zorv_pellux_common::text::os_error_text(err)));
      // Out of descriptors stays so until a connection ends: pause instead of spinning.
      co_await rt::sleep_for(std::chrono::milliseconds(100));
      break;
    }
  }
}

}  // namespace ovra_vpn_client_agent::server
