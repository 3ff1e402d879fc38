// The module entry's work for one environment: defines the module functions
// and then the class DaemonClientWrapper on `exports`, in the tables' order,
// and attaches the environment to the shared runtime (runtime_slot.h).
//
// What callers may rely on: a definition that fails is thrown into the
// environment ("Failed to register export `{}`", "Failed to register class
// ..."), the remaining definitions still take place and `exports` is
// returned. A runtime that cannot be created is thrown too; the process is
// never ended. Registrations of several environments run one at a time.
// A second copy of the module in the process (second_copy.h) defines nothing
// and throws why.
#pragma once

#include <node_api.h>

namespace ovra_client_vpn_gui_native::registration {

napi_value register_module(napi_env env, napi_value exports);

}  // namespace ovra_client_vpn_gui_native::registration
