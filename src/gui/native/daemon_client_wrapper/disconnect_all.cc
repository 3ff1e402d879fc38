/*
 * Opens a connection and asks the daemon to stop all its connections, resolving empty. A connect
 * error passes on unchanged, and a daemon error becomes its bare text.
 */
#include "gui/native/daemon_client_wrapper/disconnect_all.h"

#include <utility>

namespace ovra_client_vpn_gui_native {

asio::awaitable<std::expected<void, frame::CallError>> disconnect_all(Connector connect) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto done = co_await client->disconnect_all();
  if (!done) co_return std::unexpected(frame::generic_failure(zorv_pellux_client_daemon_sdk::to_string(done.error())));
  co_return std::expected<void, frame::CallError>();
}

}  // namespace ovra_client_vpn_gui_native
