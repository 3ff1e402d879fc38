// The frame every DaemonClientWrapper method runs in.
//
// How to add a method (management_methods.cc and connection_methods.cc hold
// complete examples):
//
//   1. Write its native work as a coroutine that takes a Connector first,
//      opens its daemon connection with it and gives a native value or a
//      CallError (use frame::generic_failure); declare it in a header of
//      daemon_client_wrapper/ with its kind (list_methods.h,
//      profile_connection.h, ...). Unit tests drive it against a test daemon
//      through testing::connector_to (test_connector.h):
//
//        asio::awaitable<std::expected<std::string, frame::CallError>> get_openvpn_config(
//            Connector connect, std::string profile_name);
//
//   2. Write its task, the coroutine the frame runs on the runtime. It
//      receives the native record and the converted arguments by value,
//      calls the native work with daemon_connector() and turns its value into
//      the native result record:
//
//        asio::awaitable<frame::Outcome<std::string>> get_openvpn_config_task(WrapperHandle self,
//                                                                             std::string profile_name);
//
//      Tasks never touch script values; an exception escaping one is
//      reported as a panic and rejects with its text.
//   3. Write the callback, naming how the arguments are read (first to last)
//      and how the result becomes a script value on the host thread:
//
//        napi_value get_openvpn_config(napi_env env, napi_callback_info info) {
//          return frame::run_method(env, info, 1,
//              [](const convert::Arguments& a) { return a.text(0); },
//              &get_openvpn_config_task, &results::text);
//        }
//
//      The arguments lambda returns one value (a struct, a tuple or a single
//      value) handed to the task as its second parameter; for methods with
//      no arguments use frame::no_arguments and a task taking NoArguments.
//      A lambda that also takes the record (const WrapperHandle&) can claim
//      something of it on the host thread, in call order (pollDaemonState
//      takes its place in the poll lock's queue so). A last argument naming
//      a SettlementOrder of the record makes the promises of the calls that
//      share it settle in the order the calls were made.
//   4. Declare the callback in connection_methods.h or management_methods.h
//      and add its line to the class table in registration/export_table.cc,
//      in the table's order.
//
// What the frame does, in order, on the host thread: reads `arity` arguments,
// checks the receiver (InvalidArg), takes a strong reference on it, unwraps
// the record, converts the arguments (StringExpected / BooleanExpected), makes
// the promise and its thread-safe function, starts the body on the module's
// runtime and returns the promise. Any failure up to there is thrown
// synchronously, no promise is made, and the receiver's reference is released.
// The outcome is converted and settled on the host thread. When the runtime
// is shut down with the call outstanding, the promise never settles.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <node_api.h>

#include "gui/native/convert/arguments.h"
#include "gui/native/daemon_client_wrapper/record.h"
#include "gui/native/frame/call_error.h"
#include "gui/native/frame/pending_call.h"
#include "gui/native/runtime_slot.h"

namespace ovra_client_vpn_gui_native::frame {

template <class R>
using Outcome = std::expected<R, CallError>;

// The SettlementOrder of a record that a method's calls settle in.
using OrderOf = std::shared_ptr<SettlementOrder> (*)(const daemon_client_wrapper::WrapperHandle&);

struct NoArguments {};
inline NoArguments no_arguments(const convert::Arguments&) { return {}; }

namespace detail {

// Steps 1 to 4 of a call: the arguments, the receiver and its record.
struct Receiver {
  convert::Arguments arguments;
  daemon_client_wrapper::WrapperHandle record;
};
std::expected<Receiver, CallError> read_receiver(napi_env env, napi_callback_info info, std::size_t arity);

bool is_cancellation(const std::exception_ptr& error);

}  // namespace detail

template <class ReadArguments, class Body, class Convert>
napi_value run_method(napi_env env, napi_callback_info info, std::size_t arity, ReadArguments read_arguments,
                      Body body, Convert convert, OrderOf order_of = nullptr) {
  constexpr bool kWithRecord =
      std::is_invocable_v<ReadArguments&, const convert::Arguments&, const daemon_client_wrapper::WrapperHandle&>;
  using Args = typename std::conditional_t<
      kWithRecord,
      std::invoke_result<ReadArguments&, const convert::Arguments&, const daemon_client_wrapper::WrapperHandle&>,
      std::invoke_result<ReadArguments&, const convert::Arguments&>>::type;
  using Awaitable = std::invoke_result_t<Body&, daemon_client_wrapper::WrapperHandle, Args>;
  using BodyOutcome = typename Awaitable::value_type;

  auto receiver = detail::read_receiver(env, info, arity);
  if (!receiver) {
    throw_error(env, receiver.error());
    return nullptr;
  }
  std::optional<Args> args;
  try {
    if constexpr (kWithRecord) {
      args.emplace(read_arguments(receiver->arguments, receiver->record));
    } else {
      args.emplace(read_arguments(receiver->arguments));
    }
  } catch (const convert::ArgumentError& e) {
    throw_error(env, e.error);
    return nullptr;
  }

  napi_value promise = nullptr;
  napi_value self = receiver->arguments.receiver();
  auto call = PendingCall::create(env, self, &promise, order_of != nullptr ? order_of(receiver->record) : nullptr);
  if (!call) {
    throw_error(env, call.error());
    return nullptr;
  }
  auto runtime = runtime_slot::current();
  if (!runtime) {
    CallError error = generic_failure("The asynchronous runtime is not running");
    (*call)->fail_now(env, error);
    return promise;
  }
  runtime->spawn(body(std::move(receiver->record), std::move(*args)),
                 [call = *call, convert](std::exception_ptr error, BodyOutcome outcome) mutable {
                   if (error) {
                     if (detail::is_cancellation(error)) {
                       call->abandon();
                     } else {
                       call->settle(std::unexpected(generic_failure(panic_message(error))));
                     }
                     return;
                   }
                   if (!outcome) {
                     call->settle(std::unexpected(std::move(outcome.error())));
                     return;
                   }
                   call->settle(ToScript([value = std::move(*outcome), convert](napi_env e) mutable -> napi_value {
                     return convert(e, std::move(value));
                   }));
                 });
  return promise;
}

}  // namespace ovra_client_vpn_gui_native::frame
