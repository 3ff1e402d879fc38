#include "daemon_sdk/error.h"

#include <ostream>
#include <string_view>
#include <utility>

#include "common/log/log.h"
#include "daemon_contract/enums.h"
#include "daemon_sdk/localization.h"
#include "daemon_sdk/reply_check.h"
#include "pellux.pb.h"

namespace zorv_pellux_client_daemon_sdk {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace contract = zorv_pellux_client_daemon_contract;

constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::error";
constexpr std::string_view kServerMessage = "server_message";

// Filling placeholders never makes a message longer than this. A detail value
// may hold further placeholders that later entries fill in turn, so without a
// bound a small reply could grow the text exponentially.
constexpr std::size_t kMaxFilledMessageBytes = 64 * 1024;

// Replaces every occurrence of "{key}", left to right, without rescanning what
// was inserted. Returns false, leaving that occurrence and the rest of the text
// as written, when a replacement would take the text past the bound.
bool fill_placeholder(std::string& text, std::string_view key, std::string_view value) {
  std::string placeholder;
  placeholder.reserve(key.size() + 2);
  placeholder.append("{").append(key).append("}");
  std::string out;
  std::size_t from = 0;
  bool within_bound = true;
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, from)) {
    // Length of the whole text if this occurrence is replaced and the rest kept.
    const std::size_t grown = out.size() + (at - from) + value.size() + (text.size() - at - placeholder.size());
    if (grown > kMaxFilledMessageBytes) {
      within_bound = false;
      break;
    }
    out.append(text, from, at - from).append(value);
    from = at + placeholder.size();
  }
  if (from == 0) return within_bound;
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return within_bound;
}

template <class Map>
std::string format_with(std::int32_t code, const Map& details) {
  if (auto it = details.find(std::string(kServerMessage)); it != details.end()) {
    logging::debug(kTarget, "Using server-supplied message instead of generic template",
                   logging::field("code", code));
    return std::string(it->second);
  }
  std::string text(localization::get_message_template_for_code(code));
  for (const auto& [key, value] : details) {
    if (!fill_placeholder(text, key, value)) break;
  }
  return text;
}

}  // namespace

SdkError SdkError::from_grpc_status(grpc::Status status) {
  const std::string& details = status.error_details();
  if (!details.empty() && !reply_check::decode_failure(*pellux::ApiError::descriptor(), details)) {
    pellux::ApiError api_error;
    if (api_error.ParseFromString(details)) {
      return from_api_error(api_error.code(),
                            DetailMap(api_error.details().begin(), api_error.details().end()));
    }
  }
  return application_failure(status.error_message());
}

SdkError SdkError::from_api_error(std::int32_t code, DetailMap details) {
  const bool client_error = contract::is_client_error(code);
  if (client_error) {
    logging::warn(kTarget, "Client error from daemon", logging::field("code", code));
  } else {
    logging::error(kTarget, "Application error from daemon", logging::field("code", code));
  }
  return SdkError{error::format_error_message(code, details), code, client_error};
}

SdkError SdkError::application_failure(std::string message) {
  return SdkError{std::move(message), contract::to_wire(contract::ErrorCode::ApplicationFailure), false};
}

std::string to_string(const SdkError& e) { return e.message; }

std::ostream& operator<<(std::ostream& out, const SdkError& e) { return out << e.message; }

namespace error {

std::string format_error_message(std::int32_t code, const DetailMap& details) {
  return format_with(code, details);
}

std::string format_error_message(std::int32_t code,
                                 const google::protobuf::Map<std::string, std::string>& details) {
  return format_with(code, details);
}

}  // namespace error
}  // namespace zorv_pellux_client_daemon_sdk
