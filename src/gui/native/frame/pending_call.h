// One outstanding method call between its promise and its settlement: the
// strong reference on the receiver, the promise's deferred and the
// thread-safe function that carries the outcome back to the host thread.
//
// What callers may rely on:
// - create() runs on the host thread; on failure everything it made is
//   released again (the receiver's reference included) and the error is
//   returned for the caller to throw.
// - settle() and abandon() may be called from any thread, once between them.
//   settle() hands the outcome to the host thread, where the reference is
//   released and the promise resolved (or rejected); abandon() delivers
//   nothing.
// - Once the environment has ended (its thread-safe functions are finalised),
//   settle() drops the outcome without touching anything of that
//   environment: a late completion never reaches freed memory.
// - Calls created with a SettlementOrder settle in the order they were
//   created (settlement_order.h), however their outcomes arrive.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include <node_api.h>

#include "gui/native/frame/call_error.h"
#include "gui/native/frame/settlement_order.h"
#include "gui/native/frame/threadsafe_function.h"

namespace ovra_client_vpn_gui_native::frame {

// Makes the resolution value on the host thread; may throw
// convert::ConversionError, which rejects instead.
using ToScript = std::move_only_function<napi_value(napi_env)>;

// What a body hands back: a value still to be converted, or an error.
using Settlement = std::expected<ToScript, CallError>;

class PendingCall : public std::enable_shared_from_this<PendingCall> {
 public:
  // Takes a reference on `receiver`, makes the promise and the thread-safe
  // function, and, given an `order`, the call's place in it. `*promise`
  // receives the promise to return to the script.
  static std::expected<std::shared_ptr<PendingCall>, CallError> create(
      napi_env env, napi_value receiver, napi_value* promise, const std::shared_ptr<SettlementOrder>& order = nullptr);

  // Releases what create() made, on the host thread, when the call cannot be
  // started after all; the promise is rejected with `error`.
  void fail_now(napi_env env, const CallError& error);

  void settle(Settlement settlement);
  void abandon();

  PendingCall() = default;
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

 private:
  // Concludes now, or when the call's turn in its order comes.
  void conclude_in_turn(napi_env env, Settlement settlement);
  void conclude(napi_env env, Settlement settlement);
  void release_receiver(napi_env env);

  napi_ref receiver_ = nullptr;
  napi_deferred deferred_ = nullptr;
  // Owned by the receiver's record, which the reference above keeps alive
  // until the call concludes.
  std::weak_ptr<SettlementOrder> order_;
  std::uint64_t place_ = 0;

  ThreadsafeFunction function_;
};

// The rejection text of an exception that escaped a body: its own text when
// it has one, else "Panic in async function".
std::string panic_message(std::exception_ptr error);

}  // namespace ovra_client_vpn_gui_native::frame
