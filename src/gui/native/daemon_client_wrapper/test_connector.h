// A Connector to a test daemon for the body tests: like connect_daemon, on
// the daemon's socket path, counting its attempts.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "daemon_sdk/client.h"
#include "gui/native/daemon_client_wrapper/connector.h"

namespace ovra_client_vpn_gui_native::testing {

inline Connector connector_to(std::string socket_path, std::shared_ptr<std::atomic<int>> attempts = nullptr) {
  namespace sdk = zorv_pellux_client_daemon_sdk;
  return [socket_path = std::move(socket_path),
          attempts = std::move(attempts)]() -> asio::awaitable<std::expected<sdk::DaemonClient, frame::CallError>> {
    if (attempts) ++*attempts;
    // A named local: see the g++ 12 note in common/runtime/runtime.h.
    sdk::DaemonClient::SocketPathSource source = [socket_path] { return socket_path; };
    auto client = co_await sdk::DaemonClient::connect_with(zorv_pellux_common::real_clock(), source);
    if (!client) co_return std::unexpected(frame::generic_failure(sdk::to_string(client.error())));
    client->frontend_type = sdk::ClientFrontendType::GUI;
    co_return std::move(*client);
  };
}

}  // namespace ovra_client_vpn_gui_native::testing
