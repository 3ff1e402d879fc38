/*
 * Two one-request bodies of the same shape: connect through the Connector, make the daemon call,
 * and resolve with the returned vector moved out as it came. A connect failure passes on
 * unchanged; a daemon error becomes a GenericFailure carrying the method's own prefix.
 */
#include "gui/native/daemon_client_wrapper/list_methods.h"

#include <utility>

namespace ovra_client_vpn_gui_native {

namespace sdk = zorv_pellux_client_daemon_sdk;

asio::awaitable<std::expected<std::vector<sdk::ProfileListItem>, frame::CallError>> list_profiles(Connector connect) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto profiles = co_await client->list_profiles();
  // The prefix is added only here; a connect error returned on the line above keeps its own text
  // with no prefix.
  if (!profiles) co_return std::unexpected(frame::generic_failure("List profiles failed: " + sdk::to_string(profiles.error())));
  co_return std::move(*profiles);
}

asio::awaitable<std::expected<std::vector<pellux::ConnectionStatus>, frame::CallError>> list_connections(Connector connect) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto connections = co_await client->list_connections();
  if (!connections) co_return std::unexpected(frame::generic_failure("List connections failed: " + sdk::to_string(connections.error())));
  co_return std::move(*connections);
}

}  // namespace ovra_client_vpn_gui_native
