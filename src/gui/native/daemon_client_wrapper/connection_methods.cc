#include "gui/native/daemon_client_wrapper/connection_methods.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/agent_spawn.h"
#include "common/log/log.h"
#include "common/base/wiping_buffer.h"
#include "daemon_sdk/credentials_file_helper.h"
#include "gui/native/frame/connect_daemon.h"
#include "gui/native/frame/method_frame.h"
#include "gui/native/log_target.h"
#include "gui/native/results/connection_status_result.h"
#include "gui/native/results/plain.h"

namespace ovra_client_vpn_gui_native::daemon_client_wrapper {
namespace {

namespace logging = zorv_pellux_common::logging;
using convert::Arguments;
using frame::CallError;
using frame::Outcome;
using zorv_pellux_client_daemon_sdk::DaemonClient;
using zorv_pellux_common::wiping_buffer::WipingBuffer;

struct ProfileAndFlag {
  std::string profile_name;
  bool flag = false;
};

struct CredentialsArgs {
  std::string profile_name;
  std::string username;
  WipingBuffer password;
  std::optional<WipingBuffer> mfa_code;
  bool start_agent = false;
};

struct CredentialsFileArgs {
  std::string profile_name;
  std::string path;
  bool start_agent = false;
};

// The connection goes ahead whatever the check reports: it logs and records
// its own failures. It blocks this worker thread until it has finished.
void start_agent_if_asked(bool start_agent) {
  if (start_agent) zorv_pellux_common::agent_spawn::ensure_agent_running_before_connect();
}

// The body shared by both credential methods, on an open connection.
asio::awaitable<Outcome<std::string>> do_connect_profile_with_credentials(DaemonClient& client,
                                                                          std::string profile_name,
                                                                          std::string username,
                                                                          WipingBuffer password,
                                                                          std::optional<WipingBuffer> mfa_code,
                                                                          bool start_agent) {
  start_agent_if_asked(start_agent);
  std::optional<std::string_view> mfa;
  if (mfa_code) mfa = mfa_code->view();
  auto status = co_await client.connect_profile_with_credentials(std::move(profile_name), username, password.view(),
                                                                 mfa);
  if (!status) co_return std::unexpected(frame::generic_failure(to_string(status.error())));
  co_return status->profile_name();
}

asio::awaitable<Outcome<results::ConnectionStatusResult>> connect_profile_body(WrapperHandle, ProfileAndFlag args) {
  auto client = co_await frame::connect_daemon();
  if (!client) co_return std::unexpected(std::move(client.error()));
  start_agent_if_asked(args.flag);
  auto status = co_await client->connect_profile_inner(std::move(args.profile_name), std::nullopt);
  if (!status) co_return std::unexpected(frame::generic_failure(to_string(status.error())));
  co_return results::connection_status_result(&*status, nullptr);
}

asio::awaitable<Outcome<std::string>> connect_with_credentials_body(WrapperHandle, CredentialsArgs args) {
  auto client = co_await frame::connect_daemon();
  if (!client) co_return std::unexpected(std::move(client.error()));
  co_return co_await do_connect_profile_with_credentials(*client, std::move(args.profile_name),
                                                         std::move(args.username), std::move(args.password),
                                                         std::move(args.mfa_code), args.start_agent);
}

asio::awaitable<Outcome<std::string>> connect_with_credentials_file_body(WrapperHandle, CredentialsFileArgs args) {
  auto credentials = zorv_pellux_client_daemon_sdk::credentials_file_helper::read_credentials_file(args.path);
  if (!credentials) {
    logging::warn(kLogTarget, "Failed to read credentials file", logging::field("profile", args.profile_name),
                  logging::field("error", credentials.error()));
    co_return std::unexpected(frame::generic_failure(std::move(credentials.error())));
  }
  auto client = co_await frame::connect_daemon();
  if (!client) co_return std::unexpected(std::move(client.error()));
  co_return co_await do_connect_profile_with_credentials(*client, std::move(args.profile_name),
                                                         std::move(credentials->username),
                                                         std::move(credentials->password),
                                                         std::move(credentials->mfa_code), args.start_agent);
}

asio::awaitable<Outcome<results::ConnectionStatusResult>> get_connection_status_body(WrapperHandle,
                                                                                     ProfileAndFlag args) {
  auto client = co_await frame::connect_daemon();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto reply = co_await client->get_connection_status(std::move(args.profile_name), args.flag);
  if (!reply) {
    co_return std::unexpected(frame::generic_failure("Get connection status failed: " + to_string(reply.error())));
  }
  co_return results::connection_status_result(reply->has_status() ? &reply->status() : nullptr,
                                              reply->has_details() ? &reply->details() : nullptr);
}

asio::awaitable<Outcome<std::string>> disconnect_profile_body(WrapperHandle, std::string profile_name) {
  auto client = co_await frame::connect_daemon();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto status = co_await client->disconnect_profile(std::move(profile_name));
  if (!status) co_return std::unexpected(frame::generic_failure(to_string(status.error())));
  co_return status->profile_name();
}

ProfileAndFlag profile_and_flag(const Arguments& a) { return ProfileAndFlag{a.text(0), a.flag(1)}; }

}  // namespace

napi_value connect_profile(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 2, &profile_and_flag, &connect_profile_body, &results::connection_status_to_script);
}

napi_value connect_profile_with_credentials(napi_env env, napi_callback_info info) {
  return frame::run_method(
      env, info, 5,
      [](const Arguments& a) {
        return CredentialsArgs{a.text(0), a.text(1), a.secret_text(2), a.optional_secret_text(3), a.flag(4)};
      },
      &connect_with_credentials_body, &results::text);
}

napi_value connect_profile_with_credentials_file(napi_env env, napi_callback_info info) {
  return frame::run_method(
      env, info, 3, [](const Arguments& a) { return CredentialsFileArgs{a.text(0), a.text(1), a.flag(2)}; },
      &connect_with_credentials_file_body, &results::text);
}

napi_value get_connection_status(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 2, &profile_and_flag, &get_connection_status_body, &results::connection_status_to_script);
}

napi_value disconnect_profile(napi_env env, napi_callback_info info) {
  return frame::run_method(
      env, info, 1, [](const Arguments& a) { return a.text(0); }, &disconnect_profile_body, &results::text);
}

}  // namespace ovra_client_vpn_gui_native::daemon_client_wrapper
