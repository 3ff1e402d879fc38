/*
 * Binds the five connection callbacks to frame::run_method. Each gets a slot count, a reader that
 * turns the script arguments into a native struct, a coroutine task that does the daemon work, and
 * a converter for the task's result. The readers convert the arguments from first to last. The
 * tasks move those structs into the profile_connection functions and either pass on their error
 * unchanged or shape the reply into a result record.
 */
#include "gui/native/daemon_client_wrapper/connection_methods.h"

#include <optional>
#include <string>
#include <utility>

#include "common/agent_spawn.h"
#include "common/log/log.h"
#include "common/base/wiping_buffer.h"
#include "gui/native/daemon_client_wrapper/profile_connection.h"
#include "gui/native/frame/method_frame.h"
#include "gui/native/results/connection_status_result.h"
#include "gui/native/results/plain.h"

namespace ovra_client_vpn_gui_native::daemon_client_wrapper {
namespace {

using convert::Arguments;
using frame::Outcome;
using zorv_pellux_common::wiping_buffer::WipingBuffer;
namespace native = ovra_client_vpn_gui_native;

// Shared by connectProfile, where flag is startAgent, and getConnectionStatus, where flag is
// includeDetails.
struct ProfileAndFlag {
  std::string profile_name;
  bool flag = false;
};

// The password and the optional MFA code stay in wiping buffers from reading until they are moved
// into the native call.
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

// ---- Tasks: the native work, then the native result record ----

asio::awaitable<Outcome<results::ConnectionStatusResult>> connect_profile_task(WrapperHandle, ProfileAndFlag args) {
  // The status is moved into the call, which avoids copying the wiping buffers in the credentials
  // variants.
  auto status = co_await native::connect_profile(daemon_connector(), std::move(args.profile_name), args.flag);
  if (!status) co_return std::unexpected(std::move(status.error()));
  // connectProfile has no details to report, so null is passed for them.
  co_return results::connection_status_result(&*status, nullptr);
}

asio::awaitable<Outcome<std::string>> connect_profile_with_credentials_task(WrapperHandle, CredentialsArgs args) {
  co_return co_await native::connect_profile_with_credentials(
      daemon_connector(), std::move(args.profile_name), std::move(args.username), std::move(args.password),
      std::move(args.mfa_code), args.start_agent);
}

asio::awaitable<Outcome<std::string>> connect_profile_with_credentials_file_task(WrapperHandle,
                                                                                 CredentialsFileArgs args) {
  co_return co_await native::connect_profile_with_credentials_file(daemon_connector(), std::move(args.profile_name),
                                                                   std::move(args.path), args.start_agent);
}

asio::awaitable<Outcome<results::ConnectionStatusResult>> get_connection_status_task(WrapperHandle,
                                                                                     ProfileAndFlag args) {
  auto reply = co_await native::get_connection_status(daemon_connector(), std::move(args.profile_name), args.flag);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A reply without status or details passes null for that part instead of an empty message.
  co_return results::connection_status_result(reply->has_status() ? &reply->status() : nullptr,
                                              reply->has_details() ? &reply->details() : nullptr);
}

asio::awaitable<Outcome<std::string>> disconnect_profile_task(WrapperHandle, std::string profile_name) {
  co_return co_await native::disconnect_profile(daemon_connector(), std::move(profile_name));
}

// Elements of a braced initializer are evaluated left to right, so a bad name is reported before a
// bad flag.
ProfileAndFlag profile_and_flag(const Arguments& a) { return ProfileAndFlag{a.text(0), a.flag(1)}; }

}  // namespace

// ---- Callbacks, in the class table's order ----

napi_value connect_profile(napi_env env, napi_callback_info info) {
  // With a count of 2, a missing second argument reads as undefined and fails as BooleanExpected.
  return frame::run_method(env, info, 2, &profile_and_flag, &connect_profile_task, &results::connection_status_to_script);
}

napi_value connect_profile_with_credentials(napi_env env, napi_callback_info info) {
  return frame::run_method(
      env, info, 5,
      [](const Arguments& a) {
        // Argument 3 may be undefined or null, meaning no MFA code; any other non-string is
        // rejected.
        return CredentialsArgs{a.text(0), a.text(1), a.secret_text(2), a.optional_secret_text(3), a.flag(4)};
      },
      &connect_profile_with_credentials_task, &results::text);
}

napi_value connect_profile_with_credentials_file(napi_env env, napi_callback_info info) {
  return frame::run_method(
      env, info, 3, [](const Arguments& a) { return CredentialsFileArgs{a.text(0), a.text(1), a.flag(2)}; },
      &connect_profile_with_credentials_file_task, &results::text);
}

napi_value get_connection_status(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 2, &profile_and_flag, &get_connection_status_task,
                           &results::connection_status_to_script);
}

napi_value disconnect_profile(napi_env env, napi_callback_info info) {
  // The reader returns the name itself, which the task takes by value.
  return frame::run_method(
      env, info, 1, [](const Arguments& a) { return a.text(0); }, &disconnect_profile_task, &results::text);
}

}  // namespace ovra_client_vpn_gui_native::daemon_client_wrapper
