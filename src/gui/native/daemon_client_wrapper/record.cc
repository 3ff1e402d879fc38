/*
 * Creates and recovers the native record behind script DaemonClientWrapper objects. construct
 * refuses calls without new, heap-allocates a shared_ptr handle, attaches it with napi_wrap and
 * then type-tags the object. unwrap checks the tag before napi_unwrap and returns a copy of the
 * shared_ptr, giving each caller its own share. The finalizer deletes only the object's heap
 * handle.
 */
#include "gui/native/daemon_client_wrapper/record.h"

#include <utility>

namespace ovra_client_vpn_gui_native::daemon_client_wrapper {
namespace {

// Marks objects made by our constructor (a random 128-bit value).
constexpr napi_type_tag kTypeTag = {0x6f7672615f677569ULL, 0x8d3b1e4a27c95f03ULL};

// Every unwrap failure uses this same text, whichever step failed.
constexpr const char* kNotOurs = "The receiver is not a DaemonClientWrapper object";

void release(napi_env, void* data, void*) { delete static_cast<WrapperHandle*>(data); }

}  // namespace

napi_value construct(napi_env env, napi_callback_info info) {
  napi_value self = nullptr;
  napi_value new_target = nullptr;
  if (napi_status s = napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr); s != napi_ok) {
    frame::throw_error(env, frame::failed_call(env, s, "Failed to read the constructor call"));
    return nullptr;
  }
  // A plain call has no new.target, so it is refused before anything is allocated.
  if (napi_get_new_target(env, info, &new_target) != napi_ok || new_target == nullptr) {
    frame::throw_error(env, frame::CallError{.status = napi_invalid_arg,
                                             .message = "DaemonClientWrapper must be called with new",
                                             .existing = nullptr});
    return nullptr;
  }
  auto* handle = new WrapperHandle(std::make_shared<DaemonClientWrapper>());
  if (napi_status s = napi_wrap(env, self, handle, &release, nullptr, nullptr); s != napi_ok) {
    // napi_wrap failed, so no finalizer owns the handle and it must be freed here.
    delete handle;
    frame::throw_error(env, frame::failed_call(env, s, "Failed to attach the native DaemonClientWrapper"));
    return nullptr;
  }
  // If tagging fails, the wrap stays and its finalizer frees the handle later; unwrap would still
  // reject the untagged object.
  if (napi_status s = napi_type_tag_object(env, self, &kTypeTag); s != napi_ok) {
    frame::throw_error(env, frame::failed_call(env, s, "Failed to tag the DaemonClientWrapper object"));
    return nullptr;
  }
  return self;
}

std::expected<WrapperHandle, frame::CallError> unwrap(napi_env env, napi_value receiver) {
  bool ours = false;
  if (napi_status s = napi_check_object_type_tag(env, receiver, &kTypeTag, &ours); s != napi_ok) {
    return std::unexpected(frame::CallError{.status = s, .message = kNotOurs, .existing = nullptr});
  }
  if (!ours) {
    return std::unexpected(frame::CallError{.status = napi_invalid_arg, .message = kNotOurs, .existing = nullptr});
  }
  void* data = nullptr;
  if (napi_status s = napi_unwrap(env, receiver, &data); s != napi_ok || data == nullptr) {
    // A null payload despite napi_ok is reported as InvalidArg so the error never carries Ok.
    return std::unexpected(frame::CallError{.status = s == napi_ok ? napi_invalid_arg : s,
                                            .message = kNotOurs,
                                            .existing = nullptr});
  }
  return *static_cast<WrapperHandle*>(data);
}

}  // namespace ovra_client_vpn_gui_native::daemon_client_wrapper
