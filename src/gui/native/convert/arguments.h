// Reading a call's arguments into native values, on the host thread.
//
// What callers may rely on:
// - Arguments::read takes exactly `count` slots: missing arguments read as
//   undefined, extra ones are ignored.
// - text(i) / optional_text(i) / flag(i) convert one argument or throw
//   ArgumentError (status StringExpected / BooleanExpected, a message naming
//   the received value and its type). Convert from first to last, so the
//   first bad argument is the one reported. No other rule is applied: empty
//   or long texts pass unchanged.
// - secret_text(i) is text(i) into a wiping buffer: the only copy of the
//   script string's bytes on our side is wiped when the buffer goes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <node_api.h>

#include "common/base/wiping_buffer.h"
#include "gui/native/frame/call_error.h"

namespace ovra_client_vpn_gui_native::convert {

// A bad receiver or argument: thrown into the script synchronously.
struct ArgumentError {
  frame::CallError error;
};

class Arguments {
 public:
  // Reads the call; throws ArgumentError when Node-API cannot.
  static Arguments read(napi_env env, napi_callback_info info, std::size_t count);

  napi_env env() const { return env_; }
  // The receiver (`this`) as the call gave it.
  napi_value receiver() const { return receiver_; }
  napi_value value(std::size_t index) const { return values_.at(index); }

  std::string text(std::size_t index) const;
  // Absent for undefined and null; otherwise like text().
  std::optional<std::string> optional_text(std::size_t index) const;
  zorv_pellux_common::wiping_buffer::WipingBuffer secret_text(std::size_t index) const;
  std::optional<zorv_pellux_common::wiping_buffer::WipingBuffer> optional_secret_text(std::size_t index) const;
  bool flag(std::size_t index) const;

 private:
  Arguments(napi_env env, napi_value receiver, std::vector<napi_value> values)
      : env_(env), receiver_(receiver), values_(std::move(values)) {}

  napi_env env_;
  napi_value receiver_;
  std::vector<napi_value> values_;
};

// The type name used in conversion messages: "undefined", "null", "number",
// "boolean", "string", "symbol", "object", "function", "bigint", "external".
std::string_view type_name(napi_valuetype type);

// A short rendering of `value` for a message: primitives as written in
// script, other values by their type only. Runs no script code.
std::string describe_value(napi_env env, napi_value value);

// Reads a script string's UTF-8 bytes into `out` (resized to fit). Throws
// ArgumentError (StringExpected) for anything that is not a string.
template <class Buffer>
void read_utf8(napi_env env, napi_value value, Buffer& out);

}  // namespace ovra_client_vpn_gui_native::convert
