// disconnectAll: asks the daemon to stop every connection before the GUI
// quits. The daemon client bounds the wait at 60 seconds (the connect before
// it is not bounded). Rejects with the connect error or the daemon client's
// error text, neither prefixed.
#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "gui/native/daemon_client_wrapper/connector.h"

namespace ovra_client_vpn_gui_native {

asio::awaitable<std::expected<void, frame::CallError>> disconnect_all(Connector connect);

}  // namespace ovra_client_vpn_gui_native
