/*
 * Carries out one environment's registration under a process-wide mutex. It refuses a second copy
 * of the module, keeps gRPC running, defines each module function on exports, builds the class
 * with its methods set on the prototype, and attaches the environment to the runtime slot. A
 * failing step is thrown into the environment through frame::throw_error and does not stop later
 * steps; exports is returned on every path. define_functions and define_class read the tables in
 * export_table.cc, and define_class takes the constructor from the entry flagged is_constructor.
 */
#include "gui/native/registration/register_module.h"

#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "grpc_support/grpc_keeper.h"
#include "gui/native/frame/call_error.h"
#include "gui/native/registration/export_table.h"
#include "gui/native/registration/second_copy.h"
#include "gui/native/runtime_slot.h"

namespace ovra_client_vpn_gui_native::registration {
namespace {

void define_functions(napi_env env, napi_value exports) {
  for (const ModuleFunction& f : module_functions()) {
    napi_value function = nullptr;
    // NAPI_AUTO_LENGTH relies on script_name being a null-terminated literal from the table.
    if (napi_status s = napi_create_function(env, f.script_name, NAPI_AUTO_LENGTH, f.callback, nullptr, &function);
        s != napi_ok) {
      frame::throw_error(env, frame::CallError{.status = s,
                                               .message = fmt::format("Failed to register function `{}`", f.source_name),
                                               .existing = nullptr});
      // A function that could not be created is not set on exports. The loop goes on, so one bad
      // entry leaves the others defined.
      continue;
    }
    if (napi_status s = napi_set_named_property(env, exports, f.script_name, function); s != napi_ok) {
      frame::throw_error(env, frame::CallError{.status = s,
                                               .message = fmt::format("Failed to register export `{}`", f.script_name),
                                               .existing = nullptr});
    }
  }
}

void define_class(napi_env env, napi_value exports) {
  // Filled from the flagged entry, while every other entry goes into methods in table order.
  napi_callback constructor = nullptr;
  std::vector<napi_property_descriptor> methods;
  for (const ClassProperty& p : class_properties()) {
    if (p.is_constructor) {
      constructor = p.callback;
      continue;
    }
    methods.push_back(napi_property_descriptor{.utf8name = p.script_name,
                                               .name = nullptr,
                                               .method = p.callback,
                                               .getter = nullptr,
                                               .setter = nullptr,
                                               .value = nullptr,
                                               .attributes = p.attributes,
                                               .data = nullptr});
  }
  // The methods go onto the prototype as plain properties rather than as
  // class members: class members would let the engine refuse a foreign
  // receiver with its own TypeError before our receiver checks (and their
  // codes) could run.
  napi_value cls = nullptr;
  napi_value prototype = nullptr;
  // Each later step runs only while every earlier one succeeded. The first failing status is the
  // one reported, and exports gets no class if any step failed.
  napi_status s =
      napi_define_class(env, kClassName, NAPI_AUTO_LENGTH, constructor, nullptr, 0, nullptr, &cls);
  if (s == napi_ok) s = napi_get_named_property(env, cls, "prototype", &prototype);
  if (s == napi_ok) s = napi_define_properties(env, prototype, methods.size(), methods.data());
  if (s == napi_ok) s = napi_set_named_property(env, exports, kClassName, cls);
  // One error text covers all four steps; it does not say which of them failed.
  if (s != napi_ok) {
    frame::throw_error(env, frame::CallError{
                                .status = s,
                                .message = fmt::format("Failed to register class `{}` generate by struct `{}`",
                                                       kClassName, kClassName),
                                .existing = nullptr});
  }
}

}  // namespace

napi_value register_module(napi_env env, napi_value exports) {
  // A second environment (a Worker) waits until the first has registered.
  static std::mutex* registering = new std::mutex();
  std::lock_guard lock(*registering);
  // A refused copy returns before gRPC is touched or anything is defined, leaving exports as it
  // was passed in.
  if (auto refused = second_copy_error()) {
    frame::throw_error(env, frame::generic_failure(std::move(*refused)));
    return exports;
  }
  zorv_pellux_grpc_support::keep_grpc_running();
  define_functions(env, exports);
  define_class(env, exports);
  // Attaching comes after the definitions, so a runtime failure is thrown with every function and
  // the class already on exports.
  if (auto attached = runtime_slot::attach(env); !attached) {
    frame::throw_error(env, frame::generic_failure(attached.error()));
  }
  return exports;
}

}  // namespace ovra_client_vpn_gui_native::registration
