// Profile, preference and diagnostic operations: one unary call each, with a
// log line before the call and one after its success. Only disconnect_all
// bounds its wait, since the application is quitting behind it.
#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>

#include "common/log/log.h"
#include "common/runtime/runtime.h"
#include "daemon_contract/enums.h"
#include "daemon_sdk/client.h"
#include "daemon_sdk/poll_state.h"

namespace zorv_pellux_client_daemon_sdk {

namespace {

namespace logging = zorv_pellux_common::logging;
namespace contract = zorv_pellux_client_daemon_contract;

// Every log line in this file uses this target, and the tests match it exactly.
constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::client";
// This limit is measured on the client's clock, so a test's fake clock can reach it in virtual
// time.
constexpr Clock::duration kDisconnectAllLimit = std::chrono::seconds(60);

}  // namespace

// Sends an empty request and converts the reply's repeated profiles field through to_profile_list,
// passing the mutable field so its contents can be taken rather than copied.
asio::awaitable<std::expected<std::vector<ProfileListItem>, SdkError>> DaemonClient::list_profiles() {
  logging::debug(kTarget, "Requesting list of profiles");
  auto reply = co_await call<pellux::ListProfilesResponse>("ListProfiles", pellux::ListProfilesRequest());
  // The call's error is returned as it is, and no success line is logged; the tests check that
  // this is the same for every operation here.
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<ProfileListItem> profiles = to_profile_list(*reply->message.mutable_profiles());
  logging::debug(kTarget, "Retrieved profiles successfully");
  co_return profiles;
}

// Returns the flags the daemon reports it ignored, which is empty when the reply has none. The
// profile name is copied into the request because it is logged again after the call, while
// config_path is moved because nothing uses it afterwards.
asio::awaitable<std::expected<std::vector<std::string>, SdkError>> DaemonClient::create_connection_profile(
    std::string profile_name, std::string config_path, bool global) {
  logging::debug(kTarget, "Creating connection profile", logging::field("profile_name", profile_name),
                 logging::field("global", global));
  pellux::CreateConnectionProfileRequest request;
  request.set_profile_name(profile_name);
  request.set_config_path(std::move(config_path));
  request.set_global(global);
  auto reply = co_await call<pellux::CreateConnectionProfileResponse>("CreateConnectionProfile", request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Move iterators take each flag string out of the reply instead of copying it.
  auto& flags = *reply->message.mutable_ignored_flags();
  std::vector<std::string> ignored_flags(std::make_move_iterator(flags.begin()),
                                         std::make_move_iterator(flags.end()));
  logging::debug(kTarget, "Profile created successfully", logging::field("profile_name", profile_name));
  co_return ignored_flags;
}

asio::awaitable<std::expected<void, SdkError>> DaemonClient::delete_profile(std::string profile_name) {
  logging::debug(kTarget, "Requesting deletion of profile", logging::field("profile_name", profile_name));
  pellux::DeleteProfileRequest request;
  request.set_profile_name(profile_name);
  auto reply = co_await call<pellux::DeleteProfileResponse>("DeleteProfile", request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  logging::debug(kTarget, "Profile deleted successfully", logging::field("profile_name", profile_name));
  // An empty expected<void> is the success value of an operation that returns no data.
  co_return std::expected<void, SdkError>();
}

asio::awaitable<std::expected<std::string, SdkError>> DaemonClient::get_openvpn_config(std::string profile_name) {
  logging::debug(kTarget, "Requesting OpenVPN config for profile", logging::field("profile_name", profile_name));
  pellux::GetOpenVpnConfigRequest request;
  request.set_profile_name(profile_name);
  // The method string must match the daemon's method name exactly, even though its case differs
  // from this function's name. The tests check the request path built from it.
  auto reply = co_await call<pellux::GetOpenVpnConfigResponse>("GetOpenvpnConfig", request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  logging::debug(kTarget, "Retrieved OpenVPN config successfully", logging::field("profile_name", profile_name));
  // The config text is moved out of the reply and returned exactly as received.
  co_return std::move(*reply->message.mutable_config());
}

asio::awaitable<std::expected<pellux::Preferences, SdkError>> DaemonClient::list_preferences() {
  logging::debug(kTarget, "Requesting list of preferences.");
  auto reply = co_await call<pellux::ListPreferencesResponse>("ListPreferences", pellux::ListPreferencesRequest());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // has_preferences tells an absent submessage apart from one whose values are all defaults. An
  // absent one becomes an application-failure error instead of an all-default Preferences.
  if (!reply->message.has_preferences()) {
    co_return std::unexpected(SdkError{"Preferences not returned by daemon",
                                       contract::to_wire(contract::ErrorCode::ApplicationFailure), false});
  }
  logging::debug(kTarget, "Retrieved preferences successfully.");
  co_return std::move(*reply->message.mutable_preferences());
}

// The key and value are both logged before and after the call, so they are copied into the
// request, not moved.
asio::awaitable<std::expected<void, SdkError>> DaemonClient::put_preference(std::string key, std::string value) {
  logging::debug(kTarget, "Requesting put preference.", logging::field("key", key), logging::field("value", value));
  pellux::PutPreferenceRequest request;
  request.set_key(key);
  request.set_value(value);
  auto reply = co_await call<pellux::PutPreferenceResponse>("PutPreference", request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  logging::debug(kTarget, "Successfully put preference.", logging::field("key", key), logging::field("value", value));
  co_return std::expected<void, SdkError>();
}

asio::awaitable<std::expected<std::vector<pellux::ConnectionStatus>, SdkError>> DaemonClient::list_connections() {
  // The request line is logged at trace level, not debug as elsewhere, and the tests check that
  // level.
  logging::trace(kTarget, "Requesting list of active connections");
  auto reply = co_await call<pellux::ListConnectionsResponse>("ListConnections", pellux::ListConnectionsRequest());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto& received = *reply->message.mutable_connections();
  std::vector<pellux::ConnectionStatus> connections(std::make_move_iterator(received.begin()),
                                                    std::make_move_iterator(received.end()));
  // The count field renders as a number string, for example "2" for two connections.
  logging::debug(kTarget, "Retrieved active connections", logging::field("count", connections.size()));
  co_return connections;
}

asio::awaitable<std::expected<std::string, SdkError>> DaemonClient::send_diagnostic_logs(std::string caller_log_dir) {
  logging::debug(kTarget, "Requesting diagnostic log upload", logging::field("caller_log_dir", caller_log_dir));
  pellux::SendDiagnosticLogsRequest request;
  request.set_caller_log_dir(std::move(caller_log_dir));
  auto reply = co_await call<pellux::SendDiagnosticLogsResponse>("SendDiagnosticLogs", request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The reference id is taken out of the reply before logging, and is returned unchanged, spaces
  // included.
  std::string reference_id = std::move(*reply->message.mutable_reference_id());
  logging::info(kTarget, "Diagnostic logs sent", logging::field("reference_id", reference_id));
  co_return reference_id;
}

// Races the call against a sleep on the client's clock. The call's reply or error is returned if
// it ends first, and a timeout error with a warning is returned if the sleep ends first.
asio::awaitable<std::expected<void, SdkError>> DaemonClient::disconnect_all() {
  using namespace asio::experimental::awaitable_operators;
  logging::debug(kTarget, "Requesting disconnection from all connections");
  const pellux::StopConnectionsBeforeQuitRequest request;
  // clock_ must be non-null here. The reference is kept for sleep_until, so a fake clock set on
  // the client controls the deadline.
  const Clock& clock = *clock_;
  // The deadline is fixed before the call starts. For example, with a clock at zero the deadline
  // is 60 s, so a reply seen at 59 s still wins.
  const Clock::time_point deadline = clock.now() + kDisconnectAllLimit;

  // Whichever ends first cancels the other; a call cut off this way is
  // abandoned, and whatever the daemon still does with it goes unobserved.
  auto outcome = co_await (
      call<pellux::StopConnectionsBeforeQuitResponse>("StopConnectionsBeforeQuit", request) ||
      zorv_pellux_common::runtime::sleep_until(clock, deadline));
  // The || operator yields a variant whose alternatives follow the operand order, so index 1 means
  // the sleep finished first.
  if (outcome.index() == 1) {
    logging::warn(kTarget, "disconnect_all timed out waiting for the daemon to respond");
    co_return std::unexpected(SdkError{"Timed out waiting for the daemon to disconnect all connections",
                                       contract::to_wire(contract::ErrorCode::ApplicationFailure), false});
  }
  // Index 0 holds the call's expected. An error there, such as the daemon refusing at once, is
  // passed on without the timeout warning.
  auto& reply = std::get<0>(outcome);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  logging::info(kTarget, "All connections disconnected");
  co_return std::expected<void, SdkError>();
}

}  // namespace zorv_pellux_client_daemon_sdk
