// A test-only add-on: the real module plus method callbacks whose bodies do
// what no real method can be made to do on purpose, run through the same
// frame. Call them with a DaemonClientWrapper as the receiver:
//
//   probe.panicWith.call(wrapper, text)   body throws std::runtime_error(text)
//   probe.panicWithoutText.call(wrapper)  body throws an int
//   probe.sleepFor.call(wrapper, ms)      body sleeps, then resolves with "slept"
//   probe.sleepInTurn.call(wrapper, ms)   the same, settled in call order with
//                                         the wrapper's pollDaemonState calls
#include <chrono>
#include <stdexcept>
#include <string>

#include <node_api.h>

#include "common/runtime/runtime.h"
#include "gui/native/frame/method_frame.h"
#include "gui/native/registration/register_module.h"
#include "gui/native/results/plain.h"

namespace {

using namespace ovra_client_vpn_gui_native;
using daemon_client_wrapper::WrapperHandle;

asio::awaitable<frame::Outcome<std::string>> panic_with(WrapperHandle, std::string text) {
  co_await zorv_pellux_common::runtime::sleep_for(std::chrono::milliseconds(1), *zorv_pellux_common::real_clock());
  throw std::runtime_error(text);
}

asio::awaitable<frame::Outcome<std::string>> panic_without_text(WrapperHandle, frame::NoArguments) {
  co_await zorv_pellux_common::runtime::sleep_for(std::chrono::milliseconds(1), *zorv_pellux_common::real_clock());
  throw 7;
}

asio::awaitable<frame::Outcome<std::string>> sleep_for(WrapperHandle, double ms) {
  co_await zorv_pellux_common::runtime::sleep_for(std::chrono::milliseconds(static_cast<long>(ms)), *zorv_pellux_common::real_clock());
  co_return std::string("slept");
}

double number(const convert::Arguments& a) {
  double ms = 0;
  napi_get_value_double(a.env(), a.value(0), &ms);
  return ms;
}

napi_value panic_with_callback(napi_env env, napi_callback_info info) {
  return frame::run_method(
      env, info, 1, [](const convert::Arguments& a) { return a.text(0); }, &panic_with, &results::text);
}

napi_value panic_without_text_callback(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 0, &frame::no_arguments, &panic_without_text, &results::text);
}

napi_value sleep_for_callback(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 1, &number, &sleep_for, &results::text);
}

napi_value sleep_in_turn_callback(napi_env env, napi_callback_info info) {
  return frame::run_method(env, info, 1, &number, &sleep_for, &results::text,
                           [](const WrapperHandle& self) { return self->poll_settlements; });
}

void define(napi_env env, napi_value exports, const char* name, napi_callback callback) {
  napi_value f = nullptr;
  napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &f);
  napi_set_named_property(env, exports, name, f);
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  registration::register_module(env, exports);
  define(env, exports, "panicWith", &panic_with_callback);
  define(env, exports, "panicWithoutText", &panic_without_text_callback);
  define(env, exports, "sleepFor", &sleep_for_callback);
  define(env, exports, "sleepInTurn", &sleep_in_turn_callback);
  return exports;
}
