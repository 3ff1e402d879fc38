// Connecting and disconnecting a profile. The daemon answers StartConnection
// and StopConnection before the connection settles, so each operation follows
// its request with a poll of GetConnectionStatus, once a second, until the
// profile reaches a state that ends the operation or the poll's time limit
// has passed since the daemon's answer.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/runtime/runtime.h"
#include "daemon_contract/debug_render.h"
#include "daemon_contract/enums.h"
#include "daemon_sdk/client.h"
#include "daemon_sdk/client_log_fields.h"

namespace zorv_pellux_client_daemon_sdk {

namespace {

namespace logging = zorv_pellux_common::logging;
namespace contract = zorv_pellux_client_daemon_contract;

constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::client";
constexpr Clock::duration kPollInterval = std::chrono::seconds(1);

// Elapsed time since `start`, never negative; the limit counts as reached on
// a tie.
bool limit_reached(const Clock& clock, Clock::time_point start, Clock::duration limit) {
  const auto now = clock.now();
  const Clock::duration elapsed = now > start ? now - start : Clock::duration::zero();
  return elapsed >= limit;
}

SdkError status_request_failed(std::string_view profile_name, const SdkError& cause) {
  return SdkError{fmt::format("Failed to get connection status for profile '{}'", profile_name),
                  cause.code, cause.is_client_error};
}

SdkError status_not_available(std::string_view profile_name) {
  return SdkError{fmt::format("Connection status not available for profile '{}'", profile_name),
                  contract::to_wire(contract::ErrorCode::ApplicationFailure), false};
}

using StatusResult = std::expected<pellux::ConnectionStatus, SdkError>;

// What a poll makes of each status it obtains: the operation's result, or
// nothing to wait and ask again.
using StatusCheck = std::function<std::optional<StatusResult>(pellux::ConnectionStatus& status)>;

// How a poll whose limit passes ends: the warn line, and the error when no
// status was obtained.
struct PollTimeout {
  logging::Message log_message;
  std::string_view error_message;
};

// The poll both operations run once the daemon has answered: wait a second,
// stop when the limit has passed since the start, ask for the status and let
// `check` decide. A status that ends nothing is kept, and is the result when
// the limit passes.
asio::awaitable<StatusResult> poll_status(DaemonClient& client, const Clock& clock, Clock::duration limit,
                                          const std::string& profile_name, StatusCheck check,
                                          PollTimeout timeout) {
  const Clock::time_point start = clock.now();
  std::optional<pellux::ConnectionStatus> last_status;

  for (;;) {
    co_await zorv_pellux_common::runtime::sleep_for(kPollInterval, clock);
    if (limit_reached(clock, start, limit)) break;

    auto response = co_await client.get_connection_status(profile_name, false);
    if (!response) co_return std::unexpected(status_request_failed(profile_name, response.error()));
    if (!response->has_status()) co_return std::unexpected(status_not_available(profile_name));
    pellux::ConnectionStatus& status = *response->mutable_status();
    if (std::optional<StatusResult> end = check(status)) co_return std::move(*end);
    last_status = std::move(status);
  }

  logging::warn(kTarget, timeout.log_message, logging::field("profile_name", profile_name),
                logging::field("state", OptionalStateField::of(last_status)));
  if (last_status) co_return std::move(*last_status);
  co_return std::unexpected(SdkError{std::string(timeout.error_message),
                                     contract::to_wire(contract::ErrorCode::ApplicationFailure), false});
}

}  // namespace

asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>>
DaemonClient::connect_profile_with_credentials(std::string profile_name, std::string_view username,
                                               std::string_view password,
                                               std::optional<std::string_view> mfa_code) {
  logging::debug(kTarget, "Requesting connection to profile with credentials",
                 logging::field("profile_name", profile_name));
  // The secrets are copied straight into the request's own texts, which are
  // wiped after the call; no temporary holds them on the way.
  pellux::Credentials credentials;
  credentials.set_username(std::string(username));
  credentials.mutable_password()->assign(password.data(), password.size());
  if (mfa_code) credentials.mutable_mfa_code()->assign(mfa_code->data(), mfa_code->size());
  co_return co_await connect_profile_inner(std::move(profile_name), std::move(credentials));
}

asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>> DaemonClient::connect_profile_inner(
    std::string profile_name, std::optional<pellux::Credentials> credentials) {
  pellux::ConnectRequest request;
  request.set_profile_name(profile_name);
  if (credentials) *request.mutable_credentials() = std::move(*credentials);
  // The password and MFA code leave memory we own as soon as the call ends.
  WipeCredentialsOnExit wipe(request);

  auto reply = co_await call<pellux::ConnectResponse>("StartConnection", request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  logging::debug(kTarget, "Profile connection initiated",
                 logging::field("profile_name", reply->message.profile_name()));

  co_return co_await poll_until_ready(profile_name);
}

asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>> DaemonClient::poll_until_ready(
    std::string profile_name) {
  co_return co_await poll_until(std::move(profile_name), [](std::int32_t state) {
    return state == contract::to_wire(contract::ConnectionState::Connected) ||
           state == contract::to_wire(contract::ConnectionState::WaitingForIdentity);
  });
}

asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>> DaemonClient::poll_until(
    std::string profile_name, std::function<bool(std::int32_t)> is_done) {
  logging::debug(kTarget, "Polling for connection status", logging::field("profile_name", profile_name));
  const auto check = [&](pellux::ConnectionStatus& status) -> std::optional<StatusResult> {
    const StateField state{status.state()};
    logging::debug(kTarget, "Current connection status", logging::field("profile_name", profile_name),
                   logging::field("state", state));
    if (status.has_saml_url()) {
      logging::debug(kTarget, "SAML URL received", logging::field("profile_name", profile_name),
                     logging::field("saml_url", status.saml_url()));
    }
    if (is_done(status.state())) {
      logging::debug(kTarget, "Polling completed", logging::field("profile_name", profile_name),
                     logging::field("state", state));
      return std::move(status);
    }
    if (status.state() == contract::to_wire(contract::ConnectionState::Disconnected)) {
      const std::optional<std::int32_t> error_code =
          status.has_error_code() ? std::optional<std::int32_t>(status.error_code()) : std::nullopt;
      logging::error(kTarget, "Connection transitioned to Disconnected during polling",
                     logging::field("profile_name", profile_name),
                     logging::debug_field("error_code", error_code),
                     logging::field("error_details", DetailsField{status.error_details()}));
      if (error_code) {
        return std::unexpected(SdkError::from_api_error(*error_code, details_map(status.error_details())));
      }
      return std::unexpected(
          SdkError{"Connection failed", contract::to_wire(contract::ErrorCode::ClientError), true});
    }
    return std::nullopt;
  };
  // Named, like every aggregate passed in a co_await: see the g++ 12 note in
  // common/runtime/runtime.h.
  const PollTimeout timeout{"Poll timeout, returning current status", "Connection timeout"};
  co_return co_await poll_status(*this, *clock_, connect_poll_limit(), profile_name, check, timeout);
}

asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>> DaemonClient::disconnect_profile(
    std::string profile_name) {
  logging::debug(kTarget, "Requesting disconnection from profile", logging::field("profile_name", profile_name));
  pellux::DisconnectRequest request;
  request.set_profile_name(profile_name);
  auto reply = co_await call<pellux::DisconnectResponse>("StopConnection", request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  logging::debug(kTarget, "Profile disconnection initiated",
                 logging::field("profile_name", reply->message.profile_name()));

  const auto check = [&](pellux::ConnectionStatus& status) -> std::optional<StatusResult> {
    logging::debug(kTarget, "Current connection status", logging::field("profile_name", profile_name),
                   logging::debug_field("status", status));
    // Disconnected is the goal here, whatever error the status carries; the
    // number is compared as received.
    if (status.state() == contract::to_wire(contract::ConnectionState::Disconnected)) return std::move(status);
    return std::nullopt;
  };
  const PollTimeout timeout{"Disconnect poll timeout, returning current status", "Disconnection timeout"};
  co_return co_await poll_status(*this, *clock_, disconnect_poll_limit(), profile_name, check, timeout);
}

}  // namespace zorv_pellux_client_daemon_sdk
