/*
 * Wraps three profile requests. Each opens one client through the Connector, passes a connect
 * failure on unchanged and sends one request. A daemon error becomes a generic failure, with error
 * text that differs per method.
 */
#include "gui/native/daemon_client_wrapper/profile_methods.h"

#include <utility>

#include <fmt/format.h>

namespace ovra_client_vpn_gui_native {

namespace sdk = zorv_pellux_client_daemon_sdk;

asio::awaitable<std::expected<std::vector<std::string>, frame::CallError>> create_connection_profile(
    Connector connect, std::string profile_name, std::string config_path) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto ignored_flags = co_await client->create_connection_profile(std::move(profile_name), std::move(config_path),
                                                                  /*global=*/false);
  if (!ignored_flags) co_return std::unexpected(frame::generic_failure(sdk::to_string(ignored_flags.error())));
  co_return std::move(*ignored_flags);
}

asio::awaitable<std::expected<void, frame::CallError>> delete_profile(Connector connect, std::string profile_name) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto done = co_await client->delete_profile(std::move(profile_name));
  // Unlike the other two, this formats code and message directly instead of using sdk::to_string;
  // for example, code -3 with message "not found" gives "[-3] not found".
  if (!done) co_return std::unexpected(frame::generic_failure(fmt::format("[{}] {}", done.error().code, done.error().message)));
  co_return std::expected<void, frame::CallError>();
}

asio::awaitable<std::expected<std::string, frame::CallError>> get_openvpn_config(Connector connect,
                                                                          std::string profile_name) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto config = co_await client->get_openvpn_config(std::move(profile_name));
  if (!config) co_return std::unexpected(frame::generic_failure("Get config failed: " + sdk::to_string(config.error())));
  // The configuration text is returned exactly as the daemon sent it, with no parsing.
  co_return std::move(*config);
}

}  // namespace ovra_client_vpn_gui_native
