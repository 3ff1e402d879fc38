// What the add-on defines on each environment's exports object, in order.
//
// How to add an export: write the callback in its own folder (module
// functions under module_functions/, methods under daemon_client_wrapper/)
// and add one line to the matching table in export_table.cc at its place in
// the order; nothing else changes. Entries not built yet are simply absent.
#pragma once

#include <span>
#include <string_view>

#include <node_api.h>

namespace ovra_client_vpn_gui_native::registration {

// A module function: made with napi_create_function under `script_name`;
// `source_name` names it in the registration failure text
// ("Failed to register function `record_metric`").
struct ModuleFunction {
  const char* script_name;
  std::string_view source_name;
  napi_callback callback;
};

// A property of the class DaemonClientWrapper: a prototype method, or the
// constructor (exactly one entry).
struct ClassProperty {
  const char* script_name;
  napi_callback callback;
  bool is_constructor = false;
  // Writable, enumerable and configurable.
  napi_property_attributes attributes = napi_default_jsproperty;
};

inline constexpr const char* kClassName = "DaemonClientWrapper";

std::span<const ModuleFunction> module_functions();
std::span<const ClassProperty> class_properties();

}  // namespace ovra_client_vpn_gui_native::registration
