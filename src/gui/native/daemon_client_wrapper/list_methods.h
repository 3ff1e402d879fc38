// listProfiles and listConnections: one new connection and one request each;
// every element in the daemon's order.
//
// A connect failure is passed on unchanged; a daemon error becomes
// "List profiles failed: <error>" or "List connections failed: <error>".
#pragma once

#include <expected>
#include <vector>

#include <asio/awaitable.hpp>

#include "daemon_sdk/poll_state.h"
#include "gui/native/daemon_client_wrapper/connector.h"
#include "pellux.pb.h"

namespace ovra_client_vpn_gui_native {

asio::awaitable<std::expected<std::vector<zorv_pellux_client_daemon_sdk::ProfileListItem>, frame::CallError>> list_profiles(
    Connector connect);

asio::awaitable<std::expected<std::vector<pellux::ConnectionStatus>, frame::CallError>> list_connections(Connector connect);

}  // namespace ovra_client_vpn_gui_native
