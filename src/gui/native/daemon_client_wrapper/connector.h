// How a method body opens its daemon connection: connect_daemon in the
// add-on, a connection to a test daemon in the tests.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "daemon_sdk/client.h"

namespace ovra_client_vpn_gui_native {

// A failure of a method body: the rejection's message (its status is always
// GenericFailure).
using BodyError = std::string;

// Opens a new connection marked as coming from the GUI, or fails with the
// connect error's text.
using Connector =
    std::function<asio::awaitable<std::expected<zorv_pellux_client_daemon_sdk::DaemonClient, BodyError>>()>;

}  // namespace ovra_client_vpn_gui_native
