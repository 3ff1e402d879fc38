/*
 * Implements the life of one outstanding call. create takes the receiver reference, the promise
 * and a thread-safe function in that order, and undoes the earlier steps when a later one fails.
 * settle posts the outcome through the thread-safe function to the host thread. There
 * conclude_in_turn waits for the call's place in its SettlementOrder, and conclude releases the
 * receiver and resolves or rejects the deferred, at most once. panic_message turns an exception
 * that escaped a body into rejection text.
 */
#include "gui/native/frame/pending_call.h"

#include <exception>
#include <string>
#include <utility>

#include "gui/native/convert/values.h"

namespace ovra_client_vpn_gui_native::frame {
namespace {

// The name the thread-safe function's async resource carries.
constexpr std::string_view kResourceName = "napi_resolve_deferred";

}  // namespace

std::expected<std::shared_ptr<PendingCall>, CallError> PendingCall::create(
    napi_env env, napi_value receiver, napi_value* promise, const std::shared_ptr<SettlementOrder>& order) {
  auto call = std::make_shared<PendingCall>();
  // A count of 1 keeps the receiver, and through it the record that owns the order, alive until
  // conclude.
  if (napi_status s = napi_create_reference(env, receiver, 1, &call->receiver_); s != napi_ok) {
    return std::unexpected(failed_call(env, s, "Failed to hold the receiver"));
  }
  if (napi_status s = napi_create_promise(env, &call->deferred_, promise); s != napi_ok) {
    CallError error = failed_call(env, s, "Failed to create the promise");
    call->release_receiver(env);
    return std::unexpected(std::move(error));
  }
  auto function = ThreadsafeFunction::create(env, nullptr, kResourceName);
  if (!function) {
    CallError error = failed_call(env, function.error(), "Failed to create the thread-safe function");
    // fail_now rejects the promise just made and releases the reference, so nothing made so far is
    // left behind.
    call->fail_now(env, error);
    return std::unexpected(std::move(error));
  }
  call->function_ = std::move(*function);
  // Last, so that a call that fails before this point takes no place.
  if (order) {
    call->order_ = order;
    call->place_ = order->place();
  }
  return call;
}

void PendingCall::fail_now(napi_env env, const CallError& error) {
  function_.release();
  conclude_in_turn(env, std::unexpected(error));
}

void PendingCall::settle(Settlement settlement) {
  // The task holds a shared_ptr, so the call stays alive until the host thread runs the task.
  function_.call(
      [self = shared_from_this(), settlement = std::move(settlement)](napi_env env, napi_value) mutable {
        self->conclude_in_turn(env, std::move(settlement));
      },
      napi_tsfn_blocking);
  // The queued task still runs after the release; a call settles only once, so the reference is
  // not needed again.
  function_.release();
}

void PendingCall::abandon() { function_.release(); }

void PendingCall::release_receiver(napi_env env) {
  if (receiver_ == nullptr) return;
  std::uint32_t count = 0;
  napi_reference_unref(env, receiver_, &count);
  napi_delete_reference(env, receiver_);
  receiver_ = nullptr;
}

void PendingCall::conclude_in_turn(napi_env env, Settlement settlement) {
  // An expired order means the record that owned it is gone, so the call concludes at once.
  auto order = order_.lock();
  if (!order) {
    conclude(env, std::move(settlement));
    return;
  }
  order->arrive(env, place_, [self = shared_from_this(), settlement = std::move(settlement)](napi_env e) mutable {
    self->conclude(e, std::move(settlement));
  });
}

void PendingCall::conclude(napi_env env, Settlement settlement) {
  release_receiver(env);
  // Taking the deferred out makes any later conclude do nothing beyond releasing the receiver.
  napi_deferred deferred = std::exchange(deferred_, nullptr);
  if (deferred == nullptr) return;
  CallError error;
  if (settlement) {
    napi_value value = nullptr;
    try {
      value = (*settlement)(env);
    } catch (const convert::ConversionError& e) {
      error = e.error;
    }
    if (value != nullptr) {
      napi_status s = napi_resolve_deferred(env, deferred, value);
      // Only a call refused before it took the deferred leaves it to reject.
      if (s != napi_pending_exception && s != napi_invalid_arg) return;
      napi_value pending = nullptr;
      napi_get_and_clear_last_exception(env, &pending);
      error = CallError{.status = s, .message = "Resolve deferred value failed", .existing = nullptr};
    }
  } else {
    error = std::move(settlement.error());
  }
  // When even the Error cannot be made, the promise is not rejected and whatever Node-API left
  // pending stays pending.
  if (napi_value value = make_error(env, error)) napi_reject_deferred(env, deferred, value);
}

std::string panic_message(std::exception_ptr error) {
  std::string text;
  try {
    std::rethrow_exception(std::move(error));
  } catch (const char* fixed) {
    if (fixed != nullptr) text = fixed;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  // A null C string, an empty what() or an exception of any other type all fall back to the fixed
  // text.
  if (text.empty()) return "Panic in async function";
  return text;
}

}  // namespace ovra_client_vpn_gui_native::frame
