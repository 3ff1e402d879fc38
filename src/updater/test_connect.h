// The daemon connection the auto-update steps are given in tests: the real
// client, connected to the socket at a path of the test's choosing.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "daemon_sdk/client.h"
#include "updater/auto_update.h"

namespace zorv_pellux_client_updater::auto_update {

inline ConnectDaemon connect_to(std::string path) {
  return [path]() -> asio::awaitable<std::expected<zorv_pellux_client_daemon_sdk::DaemonClient, std::string>> {
    zorv_pellux_client_daemon_sdk::DaemonClient::SocketPathSource source = [path] { return path; };
    auto client = co_await zorv_pellux_client_daemon_sdk::DaemonClient::connect_with(
        zorv_pellux_common::real_clock(), source);
    if (!client) co_return std::unexpected(to_string(client.error()));
    client->frontend_type = zorv_pellux_client_daemon_sdk::ClientFrontendType::GUI;
    co_return std::move(*client);
  };
}

}  // namespace zorv_pellux_client_updater::auto_update
