// A Node-API thread-safe function and its life cycle: the one way work on
// another thread reaches the thread of the environment that made it.
//
// What callers may rely on:
// - create() runs on the host thread; the function has an unlimited queue,
//   one thread's reference (this owner's) and `resource_name` as its async
//   resource's name. A failure leaves nothing behind and gives the status of
//   the Node-API call that failed.
// - call() and release() may be called from any thread. call() queues `task`,
//   which later runs once on the host thread with the environment and the
//   script function given to create() (null when there was none). release()
//   gives the reference up; dropping the owner does too.
// - After release(), or once the environment has ended (Node finalises the
//   function then, whoever still holds it), call() drops its task and
//   release() does nothing: a late call never touches the freed handle.
// - A task that never runs (refused, or drained while the environment ends)
//   is destroyed unrun. Nothing a task throws reaches the host.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <node_api.h>

namespace ovra_client_vpn_gui_native::frame {

class ThreadsafeFunction {
 public:
  using Task = std::move_only_function<void(napi_env env, napi_value function)>;

  static std::expected<ThreadsafeFunction, napi_status> create(napi_env env, napi_value function,
                                                               std::string_view resource_name);

  ThreadsafeFunction() = default;
  ThreadsafeFunction(ThreadsafeFunction&&) noexcept = default;
  ThreadsafeFunction& operator=(ThreadsafeFunction&& other) noexcept;
  ~ThreadsafeFunction() { release(); }

  // `mode`: with the unlimited queue, napi_tsfn_blocking never waits either.
  void call(Task task, napi_threadsafe_function_call_mode mode);
  void release();

 private:
  // Shared with the function's finaliser, which Node owns.
  struct State {
    std::mutex mutex;
    napi_threadsafe_function function = nullptr;  // null once released or finalised
  };

  explicit ThreadsafeFunction(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void run(napi_env env, napi_value function, void* context, void* data);
  static void finalised(napi_env env, void* finalize_data, void* hint);

  std::shared_ptr<State> state_;
};

}  // namespace ovra_client_vpn_gui_native::frame
