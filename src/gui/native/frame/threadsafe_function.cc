#include "gui/native/frame/threadsafe_function.h"

namespace ovra_client_vpn_gui_native::frame {

std::expected<ThreadsafeFunction, napi_status> ThreadsafeFunction::create(napi_env env, napi_value function,
                                                                          std::string_view resource_name) {
  auto state = std::make_shared<State>();
  napi_value name = nullptr;
  if (napi_status s = napi_create_string_utf8(env, resource_name.data(), resource_name.size(), &name);
      s != napi_ok) {
    return std::unexpected(s);
  }
  // The finaliser's own reference, handed to Node with the function. No
  // other thread can see `state` yet, and the finaliser runs on this thread
  // later, so no lock is needed here.
  auto finalise_data = std::make_unique<std::shared_ptr<State>>(state);
  if (napi_status s = napi_create_threadsafe_function(env, function, nullptr, name, 0, 1, finalise_data.get(),
                                                      &ThreadsafeFunction::finalised, nullptr,
                                                      &ThreadsafeFunction::run, &state->function);
      s != napi_ok) {
    return std::unexpected(s);
  }
  finalise_data.release();
  return ThreadsafeFunction(std::move(state));
}

ThreadsafeFunction& ThreadsafeFunction::operator=(ThreadsafeFunction&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void ThreadsafeFunction::call(Task task, napi_threadsafe_function_call_mode mode) {
  if (!state_) return;
  // Declared before the lock, so that a task not handed over goes after it.
  auto boxed = std::make_unique<Task>(std::move(task));
  std::lock_guard lock(state_->mutex);
  if (state_->function == nullptr) return;
  // When the environment is closing, the call is refused and the box stays ours.
  if (napi_call_threadsafe_function(state_->function, boxed.get(), mode) == napi_ok) boxed.release();
}

void ThreadsafeFunction::release() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->function == nullptr) return;
  napi_release_threadsafe_function(std::exchange(state_->function, nullptr), napi_tsfn_release);
}

void ThreadsafeFunction::run(napi_env env, napi_value function, void*, void* data) {
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  // A null environment: the environment is being torn down and is draining
  // the queue; nothing of it may be touched.
  if (env == nullptr || task == nullptr) return;
  // Nothing may be thrown back into the host; a task that fails (out of
  // memory) has done what it could.
  try {
    (*task)(env, function);
  } catch (...) {
  }
}

void ThreadsafeFunction::finalised(napi_env, void* finalize_data, void*) {
  std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(finalize_data));
  std::lock_guard lock((*state)->mutex);
  // Released by its owner already, or finalised by the environment's end:
  // either way the handle is gone.
  (*state)->function = nullptr;
}

}  // namespace ovra_client_vpn_gui_native::frame
