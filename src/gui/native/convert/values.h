// Making script values from native ones, on the host thread.
//
// What callers may rely on:
// - Every helper either gives a value or throws ConversionError carrying the
//   failed Node-API call's status and a message naming what was being made
//   ("Failed to create the string of `profileName`", ...). The method frame
//   turns that into a rejection instead of a resolution.
// - ObjectBuilder sets properties one by one in the order of the set() calls,
//   which is then also the script's enumeration order; the optional_*
//   setters leave an absent value out altogether (never null or
//   undefined-valued).
// - Numbers follow the Node-API constructors: int32, uint32, int64 (values
//   beyond 2^53 in magnitude lose precision, as script numbers do).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <node_api.h>

#include "gui/native/frame/call_error.h"

namespace ovra_client_vpn_gui_native::convert {

struct ConversionError {
  frame::CallError error;
};

// Throws ConversionError for a failed `status` while making `what`.
void check(napi_env env, napi_status status, std::string_view what);

napi_value string_value(napi_env env, std::string_view text, std::string_view what = "string");
napi_value int32_value(napi_env env, std::int32_t value, std::string_view what = "number");
napi_value uint32_value(napi_env env, std::uint32_t value, std::string_view what = "number");
napi_value int64_value(napi_env env, std::int64_t value, std::string_view what = "number");
napi_value boolean_value(napi_env env, bool value, std::string_view what = "boolean");
napi_value undefined_value(napi_env env);

// An array of `items.size()` elements, element i made by `make(items[i])`.
template <class T, class Make>
napi_value array_value(napi_env env, std::span<const T> items, Make make, std::string_view what) {
  napi_value array = nullptr;
  check(env, napi_create_array_with_length(env, items.size(), &array), what);
  for (std::size_t i = 0; i < items.size(); ++i) {
    napi_value element = make(env, items[i]);
    check(env, napi_set_element(env, array, static_cast<std::uint32_t>(i), element), what);
  }
  return array;
}

napi_value string_array_value(napi_env env, std::span<const std::string> items, std::string_view what);

class ObjectBuilder {
 public:
  // `kind` names the object in failure messages ("ConnectionStatusResult").
  ObjectBuilder(napi_env env, std::string_view kind);

  // `name` must be NUL-terminated (a literal).
  ObjectBuilder& set(const char* name, napi_value value);
  ObjectBuilder& text(const char* name, std::string_view value);
  ObjectBuilder& int32(const char* name, std::int32_t value);
  ObjectBuilder& uint32(const char* name, std::uint32_t value);
  ObjectBuilder& int64(const char* name, std::int64_t value);
  ObjectBuilder& boolean(const char* name, bool value);
  // Present values only.
  ObjectBuilder& optional_text(const char* name, const std::optional<std::string>& value);
  ObjectBuilder& optional_int64(const char* name, const std::optional<std::int64_t>& value);

  napi_value value() const { return object_; }

 private:
  std::string what(const char* name) const;

  napi_env env_;
  std::string kind_;
  napi_value object_ = nullptr;
};

}  // namespace ovra_client_vpn_gui_native::convert
