// The error that crosses the method frame, and the script Error made from it.
//
// What callers may rely on:
// - A CallError is a Node-API status (the script sees its name as the Error's
//   `code`), a message, and optionally an existing script error value.
// - throw_error / make_error build a plain Error whose `code` is the status
//   name and whose `message` is the text; they never fail silently: when the
//   Error cannot be made, whatever Node-API left pending stays pending.
#pragma once

#include <string>
#include <string_view>

#include <node_api.h>

namespace ovra_client_vpn_gui_native::frame {

struct CallError {
  napi_status status = napi_generic_failure;
  std::string message;
  // An error already made by script code; used instead of a new Error.
  napi_value existing = nullptr;
};

// "InvalidArg", "StringExpected", "GenericFailure", ...: the status's name as
// the script sees it in `code`.
std::string_view status_name(napi_status status);

// The error's display text, as logs and wrapping messages show it: the status
// name, then ", " and the message when there is one ("GenericFailure, ...").
std::string display_text(const CallError& error);

// A failure of the method's own work: status GenericFailure.
CallError generic_failure(std::string message);

// A new Error object for `error` (or its existing value); null when even that
// cannot be made.
napi_value make_error(napi_env env, const CallError& error);

// Throws `error` into the script, unless an exception is already pending.
void throw_error(napi_env env, const CallError& error);

// The CallError of a Node-API call that failed with `status`: the message is
// the engine's own text for the failure when it has one, else `context`.
CallError failed_call(napi_env env, napi_status status, std::string_view context);

}  // namespace ovra_client_vpn_gui_native::frame
