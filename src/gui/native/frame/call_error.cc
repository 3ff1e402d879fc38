/*
 * Turns CallError values into script errors. status_name maps each napi_status to a fixed code
 * name. make_error returns a carried script value as is or builds an Error from that code and the
 * message. throw_error throws unless an exception is already pending, and failed_call appends
 * Node-API's last error message to a context string.
 */
#include "gui/native/frame/call_error.h"

#include <utility>

namespace ovra_client_vpn_gui_native::frame {

std::string_view status_name(napi_status status) {
  switch (status) {
    case napi_ok: return "Ok";
    case napi_invalid_arg: return "InvalidArg";
    case napi_object_expected: return "ObjectExpected";
    case napi_string_expected: return "StringExpected";
    case napi_name_expected: return "NameExpected";
    case napi_function_expected: return "FunctionExpected";
    case napi_number_expected: return "NumberExpected";
    case napi_boolean_expected: return "BooleanExpected";
    case napi_array_expected: return "ArrayExpected";
    case napi_generic_failure: return "GenericFailure";
    case napi_pending_exception: return "PendingException";
    case napi_cancelled: return "Cancelled";
    case napi_escape_called_twice: return "EscapeCalledTwice";
    case napi_handle_scope_mismatch: return "HandleScopeMismatch";
    case napi_callback_scope_mismatch: return "CallbackScopeMismatch";
    case napi_queue_full: return "QueueFull";
    case napi_closing: return "Closing";
    case napi_bigint_expected: return "BigintExpected";
    case napi_date_expected: return "DateExpected";
    case napi_arraybuffer_expected: return "ArrayBufferExpected";
    case napi_detachable_arraybuffer_expected: return "DetachableArraybufferExpected";
    case napi_would_deadlock: return "WouldDeadlock";
    case napi_no_external_buffers_allowed: return "NoExternalBuffersAllowed";
    case napi_cannot_run_js: return "CannotRunJs";
  }
  // Any status value not listed in the switch gets this name instead of failing.
  return "Unknown";
}

std::string display_text(const CallError& error) {
  std::string text(status_name(error.status));
  // An empty message leaves the bare name: InvalidArg with "bad" gives "InvalidArg, bad", with ""
  // just "InvalidArg".
  if (!error.message.empty()) text += ", " + error.message;
  return text;
}

CallError generic_failure(std::string message) {
  return CallError{.status = napi_generic_failure, .message = std::move(message), .existing = nullptr};
}

napi_value make_error(napi_env env, const CallError& error) {
  if (error.existing != nullptr) return error.existing;
  const std::string_view name = status_name(error.status);
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value result = nullptr;
  // Any failing creation step returns null, which throw_error treats as nothing to throw.
  if (napi_create_string_utf8(env, name.data(), name.size(), &code) != napi_ok) return nullptr;
  if (napi_create_string_utf8(env, error.message.data(), error.message.size(), &message) != napi_ok) return nullptr;
  if (napi_create_error(env, code, message, &result) != napi_ok) return nullptr;
  return result;
}

void throw_error(napi_env env, const CallError& error) {
  bool pending = false;
  // An already pending exception wins, so the script sees the first error raised.
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return;
  if (napi_value value = make_error(env, error)) napi_throw(env, value);
}

CallError failed_call(napi_env env, napi_status status, std::string_view context) {
  const napi_extended_error_info* info = nullptr;
  std::string message(context);
  // The last error info is appended only when its code matches the given status, so a stale
  // message from an earlier call is skipped; the result reads "<context>: <message>".
  if (napi_get_last_error_info(env, &info) == napi_ok && info != nullptr && info->error_message != nullptr &&
      info->error_code == status) {
    message += ": ";
    message += info->error_message;
  }
  return CallError{.status = status, .message = std::move(message), .existing = nullptr};
}

}  // namespace ovra_client_vpn_gui_native::frame
