/*
 * Holds the non-template steps of run_method. read_receiver reads the arguments, rejects a call
 * without a receiver and unwraps the receiver's record. is_cancellation tells an aborted body from
 * one that failed, so the frame can abandon the call instead of rejecting it.
 */
#include "gui/native/frame/method_frame.h"

namespace ovra_client_vpn_gui_native::frame::detail {

std::expected<Receiver, CallError> read_receiver(napi_env env, napi_callback_info info, std::size_t arity) {
  std::optional<convert::Arguments> arguments;
  try {
    arguments.emplace(convert::Arguments::read(env, info, arity));
  } catch (const convert::ArgumentError& e) {
    return std::unexpected(e.error);
  }
  napi_value self = arguments->receiver();
  napi_valuetype type = napi_undefined;
  // Undefined, null and a typeof that fails all count as no receiver, and all give InvalidArg.
  if (self == nullptr || napi_typeof(env, self, &type) != napi_ok || type == napi_undefined || type == napi_null) {
    return std::unexpected(CallError{.status = napi_invalid_arg,
                                     .message = "A DaemonClientWrapper method was called without a receiver",
                                     .existing = nullptr});
  }
  auto record = daemon_client_wrapper::unwrap(env, self);
  if (!record) return std::unexpected(std::move(record.error()));
  return Receiver{std::move(*arguments), std::move(*record)};
}

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const asio::system_error& e) {
    // Only operation_aborted counts as cancellation; any other exception, from asio or not, is
    // treated as a panic by the frame.
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace ovra_client_vpn_gui_native::frame::detail
