// The user's text of a daemon error from its code and detail values, and a
// failed call's status with fuzzed ApiError details: never a crash; the
// server's own message wins, unchanged; otherwise every placeholder of a
// detail key in the code's template is replaced by the detail's value, left
// to right, without expanding what was inserted. The order in which details
// are applied is left open, so both detail-map forms must agree, and the
// text is checked against the model, only when no value holds another key's
// placeholder (where the order would show).
#include <fuzzer/FuzzedDataProvider.h>
#include <google/protobuf/map.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/text.h"
#include "daemon_sdk/error.h"
#include "daemon_sdk/localization.h"
#include "fuzz_support.h"

namespace {

namespace sdk = zorv_pellux_client_daemon_sdk;
using pellux_fuzz::require;
using zorv_pellux_common::text::is_valid_utf8;

std::string placeholder(const std::string& key) { return "{" + key + "}"; }

// Every occurrence of "{key}" in `text`, left to right and not overlapping,
// replaced by `value`; what is inserted is not looked at again.
std::string replace_all(const std::string& text, const std::string& key, const std::string& value) {
  const std::string mark = placeholder(key);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, from)) {
    out.append(text, from, at - from).append(value);
    from = at + mark.size();
  }
  return out.append(text, from);
}

bool order_can_show(const sdk::DetailMap& details) {
  for (const auto& [key, unused] : details) {
    for (const auto& [other, value] : details) {
      if (other != key && value.find(placeholder(key)) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::int32_t code = input.ConsumeIntegral<std::int32_t>();
  sdk::DetailMap details;
  google::protobuf::Map<std::string, std::string> wire_details;
  bool all_utf8 = true;
  const int count = input.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < count; ++i) {
    std::string key = input.ConsumeRandomLengthString(24);
    std::string value = input.ConsumeRandomLengthString(64);
    all_utf8 = all_utf8 && is_valid_utf8(key) && is_valid_utf8(value);
    details[key] = value;
    wire_details[key] = value;
  }

  const std::string text = sdk::error::format_error_message(code, details);
  if (auto server = details.find("server_message"); server != details.end()) {
    require(text == server->second, "the server's message is shown as it is");
    require(text == sdk::error::format_error_message(code, wire_details), "both detail-map forms give one text");
  } else if (!order_can_show(details)) {
    std::string expected(sdk::localization::get_message_template_for_code(code));
    for (const auto& [key, value] : details) expected = replace_all(expected, key, value);
    require(text == expected, "each detail's placeholders are replaced by its value");
    require(text == sdk::error::format_error_message(code, wire_details), "both detail-map forms give one text");
  }
  if (all_utf8) require(is_valid_utf8(text), "UTF-8 details give a UTF-8 text");

  // A failed call whose status carries the remaining bytes as its details.
  const std::string status_message = "status message";
  const std::string error_details = input.ConsumeRemainingBytesAsString();
  const sdk::SdkError error =
      sdk::SdkError::from_grpc_status(grpc::Status(grpc::StatusCode::UNKNOWN, status_message, error_details));
  if (error_details.empty()) require(error.message == status_message, "no details: the status message is shown");
  require(error.is_client_error == ((static_cast<std::uint32_t>(error.code) & 0x10000000u) != 0),
          "the client-error flag is bit 0x10000000 of the code");
  return 0;
}
