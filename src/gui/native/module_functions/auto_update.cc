/*
 * Gives script the auto-update entry points. start_auto_update checks its three arguments and
 * records the main thread. It then wraps the callback in a thread-safe function and hands the
 * updater the runtime, a daemon connector, an HTTP client factory and a URL handler, returning
 * undefined at once. Each URL the updater reports is queued to the main thread and passed to the
 * callback. finish_auto_update checks that both of its arguments are strings and forwards the
 * first. is_update_installing reports the updater's flag as a boolean.
 */
#include "gui/native/module_functions/auto_update.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/log/log.h"
#include "gui/native/convert/arguments.h"
#include "gui/native/frame/call_error.h"
#include "gui/native/frame/connect_daemon.h"
#include "gui/native/frame/threadsafe_function.h"
#include "gui/native/log_target.h"
#include "gui/native/runtime_slot.h"
#include "updater/auto_update.h"
#include "updater/rollout/standard_http_client.h"

namespace ovra_client_vpn_gui_native::module_functions {

namespace logging = zorv_pellux_common::logging;
namespace updater = zorv_pellux_client_updater;
using zorv_pellux_client_daemon_sdk::DaemonClient;

namespace {

// The async resource name of the callback's thread-safe function.
constexpr std::string_view kResourceName = "napi_threadsafe_function";

napi_value undefined(napi_env env) {
  napi_value value = nullptr;
  napi_get_undefined(env, &value);
  return value;
}

// On the main thread: calls the callback with the URL, `undefined` as its
// receiver. Its exception goes to the host as an uncaught exception.
void call_with_url(napi_env env, napi_value callback, const std::string& url) {
  if (callback == nullptr) return;  // the environment is ending
  napi_value argument = nullptr;
  if (napi_create_string_utf8(env, url.data(), url.size(), &argument) != napi_ok) return;
  // The exception is cleared and raised through the host's uncaught-exception path, since no
  // script caller is there to catch it; other failure statuses are dropped.
  if (napi_call_function(env, undefined(env), callback, 1, &argument, nullptr) == napi_pending_exception) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_fatal_exception(env, exception);
  }
}

asio::awaitable<std::expected<DaemonClient, std::string>> connect_for_region() {
  auto client = co_await frame::connect_daemon();
  // The updater takes a string error, so the CallError becomes its display text, for example
  // "GenericFailure, Connection failed: transport error" when no daemon listens.
  if (!client) co_return std::unexpected(frame::display_text(client.error()));
  co_return std::move(*client);
}

std::expected<std::shared_ptr<updater::rollout::HttpClient>, updater::rollout::HttpError> make_http_client() {
  auto client = updater::rollout::StandardHttpClient::create();
  if (!client) return std::unexpected(std::move(client.error()));
  // Widened to the abstract HttpClient in a shared_ptr, the form the updater takes.
  return std::shared_ptr<updater::rollout::HttpClient>(std::move(*client));
}

// Reads `count` arguments, converting the string ones; throws into the
// script and gives nothing on failure.
template <class Convert>
std::optional<convert::Arguments> read_arguments(napi_env env, napi_callback_info info, std::size_t count,
                                                  Convert convert) {
  try {
    auto arguments = convert::Arguments::read(env, info, count);
    convert(arguments);
    return arguments;
  } catch (const convert::ArgumentError& e) {
    frame::throw_error(env, e.error);
    return std::nullopt;
  }
}

}  // namespace

napi_value start_auto_update(napi_env env, napi_callback_info info) {
  auto arguments = read_arguments(env, info, 3, [env](const convert::Arguments& a) {
    (void)a.text(0);
    // The second argument may be of any type; only a failure to inspect it is an error, thrown as
    // an ArgumentError.
    napi_valuetype type;
    if (napi_status s = napi_typeof(env, a.value(1), &type); s != napi_ok) {
      throw convert::ArgumentError{frame::failed_call(env, s, "Failed to inspect the second argument")};
    }
  });
  if (!arguments) return nullptr;
  // Checked before anything is made, so a missing runtime throws synchronously and leaves no
  // thread-safe function behind.
  auto runtime = runtime_slot::current();
  if (!runtime) {
    frame::throw_error(env, frame::generic_failure("The asynchronous runtime is not running"));
    return nullptr;
  }
  updater::auto_update::note_main_thread();

  // The third argument is the script function each queued task receives as `callback`.
  auto function = frame::ThreadsafeFunction::create(env, arguments->value(2), kResourceName);
  if (!function) {
    logging::warn(kLogTarget, "Auto-update: failed to create main-thread dispatch; skipping",
                  logging::field("error", frame::status_name(function.error())));
    updater::auto_update::record_start_failure("threadsafe_function_creation_failed");
    // This failure is logged and recorded, not thrown: the script still gets undefined, and
    // start_resolution is never called.
    return undefined(env);
  }
  // The background task's one reference to the function, let go when the
  // task ends.
  auto dispatch = std::make_shared<frame::ThreadsafeFunction>(std::move(*function));
  updater::auto_update::start_resolution(std::move(runtime), &connect_for_region, &make_http_client,
                                         [dispatch](std::string url) {
                                           dispatch->call(
                                               [url = std::move(url)](napi_env env, napi_value callback) {
                                                 call_with_url(env, callback, url);
                                               },
                                               napi_tsfn_nonblocking);
                                         });
  return undefined(env);
}

napi_value finish_auto_update(napi_env env, napi_callback_info info) {
  std::string url;
  auto arguments = read_arguments(env, info, 2, [&url](const convert::Arguments& a) {
    // Both arguments must be strings, but only the first is used.
    url = a.text(0);
    (void)a.text(1);
  });
  if (!arguments) return nullptr;
  updater::auto_update::finish_auto_update(url);
  return undefined(env);
}

napi_value is_update_installing(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  // If napi_get_boolean fails, result stays null, and the script receives undefined.
  napi_get_boolean(env, updater::auto_update::is_update_installing(), &result);
  return result;
}

}  // namespace ovra_client_vpn_gui_native::module_functions
