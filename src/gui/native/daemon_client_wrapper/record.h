// The native record behind each script DaemonClientWrapper object.
//
// What callers may rely on:
// - The script object owns one share of the record; every outstanding call
//   holds another, so a body never outlives the record it uses, even when the
//   object is collected or its environment ends first.
// - Bodies use the record through shared access only; the state a method may
//   change lives behind its own lock or atomic.
// - unwrap() accepts only objects made by our constructor (checked by type
//   tag before napi_unwrap), never another add-on's wrapped object.
#pragma once

#include <atomic>
#include <expected>
#include <memory>

#include <node_api.h>

#include "gui/native/daemon_client_wrapper/poll_daemon_state.h"
#include "gui/native/frame/call_error.h"
#include "gui/native/frame/settlement_order.h"

namespace ovra_client_vpn_gui_native::daemon_client_wrapper {

struct DaemonClientWrapper {
  // The cached connection of pollDaemonState, behind its task-aware lock;
  // no other method touches it.
  PollClient poll_client;
  // Result of the first poll of the latest pollDaemonState call.
  std::atomic<bool> poll_healthy{true};
  // pollDaemonState's promises settle in call order: a GUI that takes the
  // last settled poll for the current state must never see an older one
  // last. Used on the host thread only.
  std::shared_ptr<frame::SettlementOrder> poll_settlements = std::make_shared<frame::SettlementOrder>();
};

using WrapperHandle = std::shared_ptr<DaemonClientWrapper>;

// The class constructor: `new DaemonClientWrapper()` (arguments ignored).
// Contacts nothing.
napi_value construct(napi_env env, napi_callback_info info);

// The record behind `receiver`, or the error of the failed Node-API step
// (InvalidArg with a message naming DaemonClientWrapper for a foreign object).
std::expected<WrapperHandle, frame::CallError> unwrap(napi_env env, napi_value receiver);

}  // namespace ovra_client_vpn_gui_native::daemon_client_wrapper
