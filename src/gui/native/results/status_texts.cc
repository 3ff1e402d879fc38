/*
 * Formats a status's error code, and each of its warnings, into readable text through the SDK's
 * format_error_message, pairing each code with its details. Warnings keep their order and count.
 */
#include "gui/native/results/status_texts.h"

#include "daemon_sdk/error.h"

namespace ovra_client_vpn_gui_native::results {

using zorv_pellux_client_daemon_sdk::error::format_error_message;

std::optional<std::string> error_message_of(const pellux::ConnectionStatus& status) {
  // Without a code, the details are never read and the result is empty.
  if (!status.has_error_code()) return std::nullopt;
  return format_error_message(status.error_code(), status.error_details());
}

std::vector<std::string> warning_texts_of(const pellux::ConnectionStatus& status) {
  std::vector<std::string> texts;
  texts.reserve(status.warnings_size());
  for (const auto& warning : status.warnings()) texts.push_back(format_error_message(warning.code(), warning.details()));
  return texts;
}

}  // namespace ovra_client_vpn_gui_native::results
