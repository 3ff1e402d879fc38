// The user's text of a daemon error from its code and detail values, and a
// failed call's status with fuzzed ApiError details: never a crash; the
// server's own message wins; UTF-8 in gives UTF-8 out; both detail-map forms
// give the same text.
#include <fuzzer/FuzzedDataProvider.h>
#include <google/protobuf/map.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "daemon_sdk/error.h"
#include "daemon_sdk/localization.h"
#include "fuzz_support.h"

namespace {

namespace sdk = zorv_pellux_client_daemon_sdk;
using pellux_fuzz::require;
using zorv_pellux_common::text::is_valid_utf8;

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
  require(text == sdk::error::format_error_message(code, wire_details), "both detail-map forms give one text");
  if (auto server = details.find("server_message"); server != details.end()) {
    require(text == server->second, "the server's message is shown as it is");
  } else if (details.empty()) {
    require(text == sdk::localization::get_message_template_for_code(code), "no details: the template itself");
  }
  if (all_utf8) require(is_valid_utf8(text), "UTF-8 details give a UTF-8 text");

  // A failed call whose status carries the remaining bytes as its details.
  const std::string status_message = "status message";
  const std::string error_details = input.ConsumeRemainingBytesAsString();
  const sdk::SdkError error =
      sdk::SdkError::from_grpc_status(grpc::Status(grpc::StatusCode::UNKNOWN, status_message, error_details));
  if (error_details.empty()) require(error.message == status_message, "no details: the status message is shown");
  return 0;
}
