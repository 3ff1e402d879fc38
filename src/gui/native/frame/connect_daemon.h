// Opens the daemon connection of one method body.
//
// What callers may rely on: a new DaemonClient marked as coming from the GUI
// (every request carries "x-frontend-type: GUI"), or a GenericFailure whose
// message is the daemon client's own text ("Connection failed: transport
// error" when no daemon listens). One attempt, no time limit of its own. The
// body owns the client; dropping it closes the connection.
#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "daemon_sdk/client.h"
#include "gui/native/frame/call_error.h"

namespace ovra_client_vpn_gui_native::frame {

asio::awaitable<std::expected<zorv_pellux_client_daemon_sdk::DaemonClient, CallError>> connect_daemon();

}  // namespace ovra_client_vpn_gui_native::frame
