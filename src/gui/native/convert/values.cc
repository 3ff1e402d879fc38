/*
 * Makes script values from native ones, passing every Node-API status through check so that a
 * failure becomes a ConversionError whose message reads "Failed to create <what>". ObjectBuilder
 * creates its object at construction. Each typed setter then makes the value and attaches it
 * through set(), and what() names the property and object kind for both steps.
 */
#include "gui/native/convert/values.h"

#include <fmt/format.h>

namespace ovra_client_vpn_gui_native::convert {

void check(napi_env env, napi_status status, std::string_view what) {
  if (status == napi_ok) return;
  // For example, "the string" with a failed status gives "Failed to create the string".
  throw ConversionError{frame::failed_call(env, status, fmt::format("Failed to create {}", what))};
}

napi_value string_value(napi_env env, std::string_view text, std::string_view what) {
  napi_value v = nullptr;
  check(env, napi_create_string_utf8(env, text.data(), text.size(), &v), what);
  return v;
}

napi_value int32_value(napi_env env, std::int32_t value, std::string_view what) {
  napi_value v = nullptr;
  check(env, napi_create_int32(env, value, &v), what);
  return v;
}

napi_value uint32_value(napi_env env, std::uint32_t value, std::string_view what) {
  napi_value v = nullptr;
  check(env, napi_create_uint32(env, value, &v), what);
  return v;
}

napi_value int64_value(napi_env env, std::int64_t value, std::string_view what) {
  napi_value v = nullptr;
  check(env, napi_create_int64(env, value, &v), what);
  return v;
}

napi_value boolean_value(napi_env env, bool value, std::string_view what) {
  napi_value v = nullptr;
  check(env, napi_get_boolean(env, value, &v), what);
  return v;
}

napi_value undefined_value(napi_env env) {
  napi_value v = nullptr;
  check(env, napi_get_undefined(env, &v), "undefined");
  return v;
}

// Every element, and the array itself, is reported under the same `what`, so a message does not
// say which index failed.
napi_value string_array_value(napi_env env, std::span<const std::string> items, std::string_view what) {
  return array_value(env, items, [what](napi_env e, const std::string& s) { return string_value(e, s, what); }, what);
}

// Construction throws if the empty object cannot be made, so a built ObjectBuilder always holds an
// object.
ObjectBuilder::ObjectBuilder(napi_env env, std::string_view kind) : env_(env), kind_(kind) {
  check(env_, napi_create_object(env_, &object_), fmt::format("the {} object", kind_));
}

// With name "profileName" and kind "ConnectionStatusResult" this gives "`profileName` of
// ConnectionStatusResult".
std::string ObjectBuilder::what(const char* name) const { return fmt::format("`{}` of {}", name, kind_); }

// Returns *this so that setters chain in the order the properties should appear.
ObjectBuilder& ObjectBuilder::set(const char* name, napi_value value) {
  check(env_, napi_set_named_property(env_, object_, name, value), what(name));
  return *this;
}

// Failing to create the string and failing to set it are both reported under the same property
// name.
ObjectBuilder& ObjectBuilder::text(const char* name, std::string_view value) {
  return set(name, string_value(env_, value, what(name)));
}

ObjectBuilder& ObjectBuilder::int32(const char* name, std::int32_t value) {
  return set(name, int32_value(env_, value, what(name)));
}

ObjectBuilder& ObjectBuilder::uint32(const char* name, std::uint32_t value) {
  return set(name, uint32_value(env_, value, what(name)));
}

ObjectBuilder& ObjectBuilder::int64(const char* name, std::int64_t value) {
  return set(name, int64_value(env_, value, what(name)));
}

ObjectBuilder& ObjectBuilder::boolean(const char* name, bool value) {
  return set(name, boolean_value(env_, value, what(name)));
}

// A nullopt sets nothing, so the property is missing rather than undefined or null.
ObjectBuilder& ObjectBuilder::optional_text(const char* name, const std::optional<std::string>& value) {
  if (value) text(name, *value);
  return *this;
}

ObjectBuilder& ObjectBuilder::optional_int64(const char* name, const std::optional<std::int64_t>& value) {
  if (value) int64(name, *value);
  return *this;
}

}  // namespace ovra_client_vpn_gui_native::convert
