/*
 * Sends the profile connection requests to the daemon. Each function except the credentials-file
 * one awaits the Connector for a fresh client and returns its error unchanged. It then sends one
 * request and wraps any daemon error as a generic failure. The credentials-file variant reads the
 * file first and then delegates to connect_profile_with_credentials, so its connect and daemon
 * errors are that function's. The connecting functions may start the agent between getting the
 * client and sending the request.
 */
#include "gui/native/daemon_client_wrapper/profile_connection.h"

#include <string_view>
#include <utility>

#include "common/agent_spawn.h"
#include "common/log/log.h"
#include "daemon_sdk/credentials_file_helper.h"
#include "gui/native/log_target.h"

namespace ovra_client_vpn_gui_native {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace sdk = zorv_pellux_client_daemon_sdk;
using zorv_pellux_common::wiping_buffer::WipingBuffer;

// The connection goes ahead whatever the check reports: it logs and records
// its own failures. It blocks this worker thread until it has finished.
void start_agent_if_asked(bool start_agent) {
  if (start_agent) zorv_pellux_common::agent_spawn::ensure_agent_running_before_connect();
}

}  // namespace

asio::awaitable<std::expected<pellux::ConnectionStatus, frame::CallError>> connect_profile(Connector connect,
                                                                                          std::string profile_name,
                                                                                          bool start_agent) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Runs only after connect succeeded, so an unreachable daemon never triggers the agent check.
  start_agent_if_asked(start_agent);
  auto status = co_await client->connect_profile_inner(std::move(profile_name), std::nullopt);
  if (!status) co_return std::unexpected(frame::generic_failure(sdk::to_string(status.error())));
  co_return std::move(*status);
}

asio::awaitable<std::expected<std::string, frame::CallError>> connect_profile_with_credentials(
    Connector connect, std::string profile_name, std::string username, WipingBuffer password,
    std::optional<WipingBuffer> mfa_code, bool start_agent) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  start_agent_if_asked(start_agent);
  // mfa stays empty when no code was given; otherwise it views mfa_code's buffer, which the
  // coroutine frame keeps alive until the request returns.
  std::optional<std::string_view> mfa;
  if (mfa_code) mfa = mfa_code->view();
  // Only a view of the password leaves its wiping buffer here; username is passed as is rather
  // than moved.
  auto status = co_await client->connect_profile_with_credentials(std::move(profile_name), username, password.view(),
                                                                 mfa);
  if (!status) co_return std::unexpected(frame::generic_failure(sdk::to_string(status.error())));
  // Only the reported profile name is kept from the reply, unlike connect_profile, which returns
  // the whole ConnectionStatus.
  co_return status->profile_name();
}

asio::awaitable<std::expected<std::string, frame::CallError>> connect_profile_with_credentials_file(
    Connector connect, std::string profile_name, std::string path, bool start_agent) {
  // The file is read before the Connector is awaited, so an unreadable file fails without any
  // connection attempt.
  auto credentials = sdk::credentials_file_helper::read_credentials_file(path);
  if (!credentials) {
    // The log carries only the profile name and the reader's error, and the rejection reuses that
    // same error text unprefixed.
    logging::warn(kLogTarget, "Failed to read credentials file", logging::field("profile", profile_name),
                  logging::field("error", credentials.error()));
    co_return std::unexpected(frame::generic_failure(std::move(credentials.error())));
  }
  // The credentials are moved out of the result, so the password and MFA code stay in wiping
  // buffers through the handoff.
  co_return co_await connect_profile_with_credentials(std::move(connect), std::move(profile_name),
                                                      std::move(credentials->username),
                                                      std::move(credentials->password),
                                                      std::move(credentials->mfa_code), start_agent);
}

asio::awaitable<std::expected<pellux::GetConnectionStatusResponse, frame::CallError>> get_connection_status(
    Connector connect, std::string profile_name, bool include_details) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto reply = co_await client->get_connection_status(std::move(profile_name), include_details);
  if (!reply) {
    co_return std::unexpected(
        frame::generic_failure("Get connection status failed: " + sdk::to_string(reply.error())));
  }
  co_return std::move(*reply);
}

asio::awaitable<std::expected<std::string, frame::CallError>> disconnect_profile(Connector connect,
                                                                                 std::string profile_name) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto status = co_await client->disconnect_profile(std::move(profile_name));
  if (!status) co_return std::unexpected(frame::generic_failure(sdk::to_string(status.error())));
  co_return status->profile_name();
}

}  // namespace ovra_client_vpn_gui_native
