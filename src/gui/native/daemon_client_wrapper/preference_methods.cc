/*
 * Forwards the two preference requests to the daemon. Each call opens its own client through the
 * Connector and passes a connect failure on unchanged. It then sends one request and turns any
 * daemon error into a generic failure.
 */
#include "gui/native/daemon_client_wrapper/preference_methods.h"

#include <utility>

namespace ovra_client_vpn_gui_native {

namespace sdk = zorv_pellux_client_daemon_sdk;

asio::awaitable<std::expected<void, frame::CallError>> put_preference(Connector connect, std::string key, std::string value) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Key and value are by-value parameters, so the coroutine frame owns them and they stay valid
  // across the awaits before being moved into the request.
  auto done = co_await client->put_preference(std::move(key), std::move(value));
  if (!done) co_return std::unexpected(frame::generic_failure(sdk::to_string(done.error())));
  co_return std::expected<void, frame::CallError>();
}

asio::awaitable<std::expected<pellux::Preferences, frame::CallError>> list_preferences(Connector connect) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto preferences = co_await client->list_preferences();
  if (!preferences) co_return std::unexpected(frame::generic_failure("List preferences failed: " + sdk::to_string(preferences.error())));
  co_return std::move(*preferences);
}

}  // namespace ovra_client_vpn_gui_native
