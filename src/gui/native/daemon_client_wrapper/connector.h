// How a method's native work opens its daemon connection: connect_daemon in
// the add-on, a connection to a test daemon in the tests.
#pragma once

#include <expected>
#include <functional>

#include <asio/awaitable.hpp>

#include "daemon_sdk/client.h"
#include "gui/native/frame/call_error.h"
#include "gui/native/frame/connect_daemon.h"

namespace ovra_client_vpn_gui_native {

// Opens a new connection marked as coming from the GUI (frame::connect_daemon
// in the add-on), or fails with the connect error, always a GenericFailure.
using Connector =
    std::function<asio::awaitable<std::expected<zorv_pellux_client_daemon_sdk::DaemonClient, frame::CallError>>()>;

// The add-on's own Connector.
inline Connector daemon_connector() { return &frame::connect_daemon; }

}  // namespace ovra_client_vpn_gui_native
