/*
 * Wraps each synchronous native function as a Node-API callback. Each callback hands `run` its
 * arity and a lambda; `run` reads exactly that many arguments, the lambda converts the texts it
 * needs, calls the native function and builds the script value, and functions with no result give
 * undefined. Any argument, conversion or call error becomes a pending script exception, and the
 * callback then returns nullptr instead of a value.
 */
#include "gui/native/module_functions/js_functions.h"

#include <string>
#include <utility>

#include "gui/native/convert/arguments.h"
#include "gui/native/convert/values.h"
#include "gui/native/frame/call_error.h"
#include "gui/native/module_functions/logging_functions.h"
#include "gui/native/module_functions/metrics_functions.h"
#include "gui/native/module_functions/ovpn_file_path.h"
#include "gui/native/module_functions/system_functions.h"

namespace ovra_client_vpn_gui_native::module_functions {
namespace {

using convert::Arguments;

// Runs `work` with the call's `arity` arguments; a conversion failure or the
// function's own error is thrown into the script and gives no value.
template <class Work>
napi_value run(napi_env env, napi_callback_info info, std::size_t arity, Work work) {
  // The try also covers reading the arguments, so a bad argument fails before the lambda starts
  // and the native function has no effect.
  try {
    const Arguments args = Arguments::read(env, info, arity);
    return work(args);
  } catch (const convert::ArgumentError& e) {
    frame::throw_error(env, e.error);
  } catch (const convert::ConversionError& e) {
    frame::throw_error(env, e.error);
  } catch (const frame::CallError& e) {
    frame::throw_error(env, e);
  }
  // Reached only after an exception was made pending; a Node-API callback that returns nullptr
  // gives undefined, and the pending exception reaches the script.
  return nullptr;
}

napi_value undefined(napi_env env) { return convert::undefined_value(env); }

}  // namespace

napi_value is_admin(napi_env env, napi_callback_info info) {
  return run(env, info, 0, [env](const Arguments&) {
    return convert::boolean_value(env, ovra_client_vpn_gui_native::is_admin(), "the result boolean");
  });
}

napi_value get_version(napi_env env, napi_callback_info info) {
  return run(env, info, 0, [env](const Arguments&) {
    return convert::string_value(env, ovra_client_vpn_gui_native::get_version(), "the result string");
  });
}

napi_value log_message(napi_env env, napi_callback_info info) {
  return run(env, info, 2, [env](const Arguments& a) {
    // Both texts are read before logging, so a second argument that is not a string logs nothing
    // at all.
    const std::string level = a.text(0);
    const std::string message = a.text(1);
    ovra_client_vpn_gui_native::log_message(level, message);
    return undefined(env);
  });
}

napi_value init_locale(napi_env env, napi_callback_info info) {
  return run(env, info, 1, [env](const Arguments& a) {
    ovra_client_vpn_gui_native::init_locale(a.text(0));
    return undefined(env);
  });
}

napi_value init_metrics(napi_env env, napi_callback_info info) {
  return run(env, info, 0, [env](const Arguments&) {
    ovra_client_vpn_gui_native::init_metrics();
    return undefined(env);
  });
}

napi_value record_metric(napi_env env, napi_callback_info info) {
  return run(env, info, 1, [env](const Arguments& a) {
    ovra_client_vpn_gui_native::record_metric(a.text(0));
    return undefined(env);
  });
}

napi_value init_gui_logging(napi_env env, napi_callback_info info) {
  return run(env, info, 1, [env](const Arguments& a) {
    ovra_client_vpn_gui_native::init_gui_logging(a.text(0));
    return undefined(env);
  });
}

napi_value record_crash_log(napi_env env, napi_callback_info info) {
  return run(env, info, 2, [env](const Arguments& a) {
    // Kept as owned strings because record_crash_log takes them by value; moving them avoids a
    // copy of a possibly long message.
    std::string process = a.text(0);
    std::string message = a.text(1);
    ovra_client_vpn_gui_native::record_crash_log(std::move(process), std::move(message));
    return undefined(env);
  });
}

napi_value init_crash_reporter(napi_env env, napi_callback_info info) {
  return run(env, info, 0, [env](const Arguments&) {
    ovra_client_vpn_gui_native::init_crash_reporter();
    return undefined(env);
  });
}

napi_value get_third_party_notices(napi_env env, napi_callback_info info) {
  return run(env, info, 0, [env](const Arguments&) {
    return convert::string_value(env, ovra_client_vpn_gui_native::get_third_party_notices(), "the result string");
  });
}

napi_value validate_ovpn_file_path(napi_env env, napi_callback_info info) {
  return run(env, info, 1, [env](const Arguments& a) {
    // The if-initialiser keeps `valid` inside the check; its error text is moved into the generic
    // failure that the script receives.
    if (auto valid = ovra_client_vpn_gui_native::validate_ovpn_file_path(a.text(0)); !valid) {
      throw frame::generic_failure(std::move(valid.error()));
    }
    return undefined(env);
  });
}

}  // namespace ovra_client_vpn_gui_native::module_functions
