// How a method body opens its daemon connection: connect_daemon in the
// add-on, a connection to a test daemon in the tests.
#pragma once

#include <expected>
#include <functional>

#include <asio/awaitable.hpp>

#include "daemon_sdk/client.h"
#include "gui/native/frame/call_error.h"

namespace ovra_client_vpn_gui_native {

// A failure of a method body; its status is always GenericFailure.
using BodyError = frame::CallError;

// Opens a new connection marked as coming from the GUI (frame::connect_daemon
// in the add-on), or fails with the connect error.
using Connector =
    std::function<asio::awaitable<std::expected<zorv_pellux_client_daemon_sdk::DaemonClient, BodyError>>()>;

}  // namespace ovra_client_vpn_gui_native
