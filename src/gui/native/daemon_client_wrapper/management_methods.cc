/*
 * Binds each script-facing method to its native body. Every napi callback hands frame::run_method
 * four things: the expected argument count, a step that turns the script arguments into a value, a
 * coroutine task that runs the daemon call and builds a result record, and a converter that turns
 * that record into a script value. Tasks take the wrapper handle and the parsed arguments; all but
 * the poll task ignore the handle and give their body a fresh daemon_connector(). pollDaemonState
 * differs: its argument step reserves a place in the wrapper's lock queue, and it passes a
 * settlement order so its promises settle in call order.
 */
#include "gui/native/daemon_client_wrapper/management_methods.h"

#include <string>
#include <utility>
#include <vector>

#include "gui/native/daemon_client_wrapper/diagnostic_logs.h"
#include "gui/native/daemon_client_wrapper/disconnect_all.h"
#include "gui/native/daemon_client_wrapper/list_methods.h"
#include "gui/native/daemon_client_wrapper/poll_daemon_state.h"
#include "gui/native/daemon_client_wrapper/preference_methods.h"
#include "gui/native/daemon_client_wrapper/profile_methods.h"
#include "gui/native/frame/method_frame.h"
#include "gui/native/results/create_profile_result.h"
#include "gui/native/results/list_items.h"
#include "gui/native/results/plain.h"
#include "gui/native/results/poll_result.h"

namespace ovra_client_vpn_gui_native::daemon_client_wrapper {
namespace {

using convert::Arguments;
using frame::NoArguments;
using frame::Outcome;
namespace native = ovra_client_vpn_gui_native;

// Turns a void outcome into the Nothing record that the nothing converter expects, keeping any
// error exactly as it is.
Outcome<results::Nothing> nothing_or_error(const std::expected<void, frame::CallError>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return results::Nothing{};
}

// The two text arguments of putPreference, parsed in script order.
struct KeyAndValue {
  std::string key;
  std::string value;
};

// The two text arguments of createConnectionProfile, name first.
struct NameAndPath {
  std::string profile_name;
  std::string config_path;
};

// The shared parser of deleteProfile and getOpenvpnConfig: the first argument read as text.
std::string profile_name_argument(const Arguments& a) { return a.text(0); }

// ---- Tasks: the native work, then the native result record ----

// Taken on the host thread when the script calls, so polls are served in
// the order they were made.
AsyncMutex::Ticket poll_turn(const Arguments&, const WrapperHandle& self) { return self->poll_client.mutex.enqueue(); }

// Hands run_method the wrapper's shared settlement order, used only by pollDaemonState.
std::shared_ptr<frame::SettlementOrder> poll_settlements(const WrapperHandle& self) { return self->poll_settlements; }

// The turn taken by poll_turn is moved into the body, which waits on it before touching the cached
// connection. poll_healthy lives on the wrapper, so the health state carries across calls.
asio::awaitable<Outcome<results::PollResult>> poll_daemon_state_task(WrapperHandle self, AsyncMutex::Ticket turn) {
  auto state =
      co_await native::poll_daemon_state(self->poll_client, self->poll_healthy, std::move(turn), daemon_connector());
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return results::poll_result(*state);
}

// Converts the daemon's items to ProfileInfo records only on success; a failure's error is moved
// on unchanged.
asio::awaitable<Outcome<std::vector<results::ProfileInfo>>> list_profiles_task(WrapperHandle, NoArguments) {
  auto profiles = co_await native::list_profiles(daemon_connector());
  if (!profiles) co_return std::unexpected(std::move(profiles.error()));
  co_return results::profile_infos(*profiles);
}

asio::awaitable<Outcome<std::vector<results::ConnectionListItem>>> list_connections_task(WrapperHandle, NoArguments) {
  auto connections = co_await native::list_connections(daemon_connector());
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  co_return results::connection_list_items(*connections);
}

asio::awaitable<Outcome<results::Nothing>> disconnect_all_task(WrapperHandle, NoArguments) {
  co_return nothing_or_error(co_await native::disconnect_all(daemon_connector()));
}

asio::awaitable<Outcome<results::Nothing>> put_preference_task(WrapperHandle, KeyAndValue args) {
  co_return nothing_or_error(
      co_await native::put_preference(daemon_connector(), std::move(args.key), std::move(args.value)));
}

asio::awaitable<Outcome<results::PreferencesInfo>> list_preferences_task(WrapperHandle, NoArguments) {
  auto preferences = co_await native::list_preferences(daemon_connector());
  if (!preferences) co_return std::unexpected(std::move(preferences.error()));
  co_return results::preferences_info(*preferences);
}

// Passes the body's outcome straight through, because the reference id string is already the value
// the text converter takes.
asio::awaitable<Outcome<std::string>> send_diagnostic_logs_task(WrapperHandle, NoArguments) {
  co_return co_await native::send_diagnostic_logs(daemon_connector());
}

// Wraps the daemon's list of ignored configuration flags in a CreateProfileResult, moved as given,
// duplicates included.
asio::awaitable<Outcome<results::CreateProfileResult>> create_connection_profile_task(WrapperHandle, NameAndPath args) {
  auto ignored = co_await native::create_connection_profile(daemon_connector(), std::move(args.profile_name),
                                                            std::move(args.config_path));
  if (!ignored) co_return std::unexpected(std::move(ignored.error()));
  results::CreateProfileResult result;
  result.ignored_flags = std::move(*ignored);
  co_return result;
}

asio::awaitable<Outcome<results::Nothing>> delete_profile_task(WrapperHandle, std::string profile_name) {
  co_return nothing_or_error(co_await native::delete_profile(daemon_connector(), std::move(profile_name)));
}

asio::awaitable<Outcome<std::string>> get_openvpn_config_task(WrapperHandle, std::string profile_name) {
  co_return co_await native::get_openvpn_config(daemon_connector(), std::move(profile_name));
}

}  // namespace

// ---- Callbacks, in the class table's order ----

napi_value create_connection_profile(napi_env env, napi_callback_info info) {
  // Expects two arguments; the lambda reads them as text, name then path, into NameAndPath.
  return frame::run_method(
      env, info, 2, [](const Arguments& a) { return NameAndPath{a.text(0), a.text(1)}; },
      &create_connection_profile_task, &results::create_profile_result_to_script);
}

napi_value delete_profile(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 1, &profile_name_argument, &delete_profile_task, &results::nothing);
}

napi_value disconnect_all(napi_env env, napi_callback_info info) {
  // Takes no arguments: frame::no_arguments yields NoArguments, and the task ignores both of its
  // parameters.
  return frame::run_method(env, info, 0, &frame::no_arguments, &disconnect_all_task, &results::nothing);
}

napi_value get_openvpn_config(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 1, &profile_name_argument, &get_openvpn_config_task, &results::text);
}

napi_value list_connections(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 0, &frame::no_arguments, &list_connections_task,
                           &results::connection_list_items_to_script);
}

napi_value list_preferences(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 0, &frame::no_arguments, &list_preferences_task,
                           &results::preferences_info_to_script);
}

napi_value list_profiles(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 0, &frame::no_arguments, &list_profiles_task, &results::profile_infos_to_script);
}

// Here the argument step reserves a place in the lock queue rather than parsing anything, and
// poll_settlements is passed so that results reach the script in that same order.
napi_value poll_daemon_state(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 0, &poll_turn, &poll_daemon_state_task, &results::poll_result_to_script,
                           &poll_settlements);
}

napi_value put_preference(napi_env env, napi_callback_info info) {
  return frame::run_method(
      env, info, 2, [](const Arguments& a) { return KeyAndValue{a.text(0), a.text(1)}; }, &put_preference_task,
      &results::nothing);
}

napi_value send_diagnostic_logs(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 0, &frame::no_arguments, &send_diagnostic_logs_task, &results::text);
}

}  // namespace ovra_client_vpn_gui_native::daemon_client_wrapper
