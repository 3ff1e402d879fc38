// The one asynchronous runtime every DaemonClientWrapper method body runs on,
// shared by all host environments (the main thread and Workers) that load
// the add-on.
//
// What callers may rely on:
// - attach(env) is called once per environment from the module entry: the
//   first attach creates the runtime (the process runtime of
//   zorv_pellux_common), later ones share it; each adds a clean-up hook to
//   its environment. When the last attached environment ends, its hook takes
//   the runtime out of the slot and shuts it down: tasks still running are
//   cancelled and deliver nothing. An attach after that creates a new one.
// - attach never ends the process: a runtime that cannot be created is an
//   error for the caller to throw into the environment.
// - current() is the runtime while at least one environment is attached.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <node_api.h>

#include "common/runtime/runtime.h"

namespace ovra_client_vpn_gui_native::runtime_slot {

std::expected<void, std::string> attach(napi_env env);

std::shared_ptr<zorv_pellux_common::runtime::Runtime> current();

}  // namespace ovra_client_vpn_gui_native::runtime_slot
