/*
 * Turns a Node-API call's receiver and arguments into native strings, wiping buffers and booleans,
 * and turns every mismatched or failed read into a thrown ArgumentError. Arguments::read captures
 * the argument slots once. Each accessor then checks the slot's type with type_of before reading
 * it. On a mismatch, expected() builds the message from describe_value and type_name. read_utf8
 * reads a string in two passes: first its byte length, then its bytes.
 */
#include "gui/native/convert/arguments.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace ovra_client_vpn_gui_native::convert {
namespace {

using zorv_pellux_common::wiping_buffer::WipingBuffer;

// The error carries no existing script error, only the status and text given here.
[[noreturn]] void fail(napi_status status, std::string message) {
  throw ArgumentError{frame::CallError{.status = status, .message = std::move(message), .existing = nullptr}};
}

// A failed typeof is thrown rather than returned, so callers never compare against an unread type.
napi_valuetype type_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_status s = napi_typeof(env, value, &type); s != napi_ok) {
    throw ArgumentError{frame::failed_call(env, s, "Failed to read the type of an argument")};
  }
  return type;
}

// Never returns: it throws either the mismatch error, or the typeof failure if reading the type
// fails first.
[[noreturn]] void expected(napi_env env, napi_value value, napi_status status, std::string_view what) {
  const napi_valuetype type = type_of(env, value);
  fail(status, fmt::format("Expected {}, got {} of type {}", what, describe_value(env, value), type_name(type)));
}

// Both undefined and null count as absent, and so does a slot the script left out, since it reads
// as undefined.
bool is_absent(napi_env env, napi_value value) {
  const napi_valuetype type = type_of(env, value);
  return type == napi_undefined || type == napi_null;
}

}  // namespace

// The first Node-API call, with a null buffer, gives the byte length without the NUL. The second
// copies it. For "héllo" the length is 6, the buffer 7, copied 6, and the final resize drops the
// NUL slot.
template <class Buffer>
void read_utf8(napi_env env, napi_value value, Buffer& out) {
  if (type_of(env, value) != napi_string) expected(env, value, napi_string_expected, "a string");
  std::size_t length = 0;
  if (napi_status s = napi_get_value_string_utf8(env, value, nullptr, 0, &length); s != napi_ok) {
    throw ArgumentError{frame::failed_call(env, s, "Failed to read a string argument")};
  }
  // Node-API writes a terminating NUL, so the buffer holds one byte more.
  out.resize(length + 1);
  std::size_t copied = 0;
  if (napi_status s = napi_get_value_string_utf8(env, value, out.data(), length + 1, &copied); s != napi_ok) {
    throw ArgumentError{frame::failed_call(env, s, "Failed to read a string argument")};
  }
  out.resize(copied);
}

// The template is defined only in this file, so these two buffer types are the only ones that
// link.
template void read_utf8<std::string>(napi_env, napi_value, std::string&);
template void read_utf8<WipingBuffer>(napi_env, napi_value, WipingBuffer&);

Arguments Arguments::read(napi_env env, napi_callback_info info, std::size_t count) {
  std::vector<napi_value> values(count, nullptr);
  std::size_t argc = count;
  napi_value receiver = nullptr;
  // argc goes in as the slot count. Node-API fills slots the script did not pass with undefined
  // and drops arguments beyond count.
  if (napi_status s = napi_get_cb_info(env, info, &argc, values.data(), &receiver, nullptr); s != napi_ok) {
    throw ArgumentError{frame::failed_call(env, s, "Failed to read the call's arguments")};
  }
  return Arguments(env, receiver, std::move(values));
}

std::string Arguments::text(std::size_t index) const {
  std::string out;
  read_utf8(env_, value(index), out);
  return out;
}

// Only undefined and null give nullopt; any other non-string still throws StringExpected through
// text().
std::optional<std::string> Arguments::optional_text(std::size_t index) const {
  if (is_absent(env_, value(index))) return std::nullopt;
  return text(index);
}

WipingBuffer Arguments::secret_text(std::size_t index) const {
  WipingBuffer out;
  read_utf8(env_, value(index), out);
  return out;
}

std::optional<WipingBuffer> Arguments::optional_secret_text(std::size_t index) const {
  if (is_absent(env_, value(index))) return std::nullopt;
  return secret_text(index);
}

// No coercion: 0, "true" or null all throw BooleanExpected.
bool Arguments::flag(std::size_t index) const {
  napi_value v = value(index);
  if (type_of(env_, v) != napi_boolean) expected(env_, v, napi_boolean_expected, "a boolean");
  bool result = false;
  if (napi_status s = napi_get_value_bool(env_, v, &result); s != napi_ok) {
    throw ArgumentError{frame::failed_call(env_, s, "Failed to read a boolean argument")};
  }
  return result;
}

std::string_view type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "boolean";
    case napi_number: return "number";
    case napi_string: return "string";
    case napi_symbol: return "symbol";
    case napi_object: return "object";
    case napi_function: return "function";
    case napi_external: return "external";
    case napi_bigint: return "bigint";
  }
  // Reached for any valuetype the switch does not list.
  return "unknown";
}

// Statuses of the value reads are not checked; a failed typeof falls back to "a value".
std::string describe_value(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return "a value";
  switch (type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: {
      bool b = false;
      napi_get_value_bool(env, value, &b);
      return b ? "true" : "false";
    }
    case napi_number: {
      double d = 0;
      napi_get_value_double(env, value, &d);
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      return fmt::format("{}", d);
    }
    case napi_string: {
      // Reached only when a string is not what was asked for.
      std::string text;
      std::size_t length = 0;
      napi_get_value_string_utf8(env, value, nullptr, 0, &length);
      // The limit counts UTF-8 bytes, so a 65-byte string is described only as "a string".
      if (length > 64) return "a string";
      text.resize(length + 1);
      napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
      text.resize(length);
      return fmt::format("\"{}\"", text);
    }
    // Objects, functions, symbols, bigints and externals are named by type alone.
    default:
      return fmt::format("a value");
  }
}

}  // namespace ovra_client_vpn_gui_native::convert
