/*
 * Opens one daemon connection with the real clock, turns a failed attempt into a GenericFailure
 * carrying the client's own error text, and marks a successful client as the GUI frontend before
 * handing it over.
 */
#include "gui/native/frame/connect_daemon.h"

#include <utility>

#include "common/base/clock.h"

namespace ovra_client_vpn_gui_native::frame {

using zorv_pellux_client_daemon_sdk::ClientFrontendType;
using zorv_pellux_client_daemon_sdk::DaemonClient;

asio::awaitable<std::expected<DaemonClient, CallError>> connect_daemon() {
  auto client = co_await DaemonClient::connect(zorv_pellux_common::real_clock());
  if (!client) co_return std::unexpected(generic_failure(to_string(client.error())));
  client->frontend_type = ClientFrontendType::GUI;
  co_return std::move(*client);
}

}  // namespace ovra_client_vpn_gui_native::frame
