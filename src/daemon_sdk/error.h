// The one error type of every daemon-client operation, and the text rules that
// turn a daemon error code with its detail values into the user's message.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include <google/protobuf/map.h>
#include <grpcpp/support/status.h>

namespace zorv_pellux_client_daemon_sdk {

// Detail values of a daemon error: placeholder name (or "server_message") to text.
using DetailMap = std::map<std::string, std::string>;

struct SdkError {
  // The text shown to the user; may be empty.
  std::string message;
  // An ErrorCode value as received, known to the enumeration or not.
  std::int32_t code = 0;
  // Set when the daemon refused the request because of what the user asked.
  bool is_client_error = false;

  // A failed call: its ApiError details when they decode, else the status
  // message with ApplicationFailure. The gRPC status code plays no part.
  static SdkError from_grpc_status(grpc::Status status);
  // A daemon error code with its details; logs the error on the "error" target.
  static SdkError from_api_error(std::int32_t code, DetailMap details);
  // An error of the client itself: ApplicationFailure, not a client error.
  static SdkError application_failure(std::string message);

  friend bool operator==(const SdkError&, const SdkError&) = default;
};

// The display text: the message alone.
std::string to_string(const SdkError& e);
std::ostream& operator<<(std::ostream& out, const SdkError& e);

namespace error {

// The user's text for a code: the "server_message" detail when there is one,
// else the code's template with every "{key}" of a detail replaced by its value.
// Filling stops before the text would pass 64 KiB: that placeholder and all
// later ones stay as written.
std::string format_error_message(std::int32_t code, const DetailMap& details);
std::string format_error_message(std::int32_t code,
                                 const google::protobuf::Map<std::string, std::string>& details);

}  // namespace error
}  // namespace zorv_pellux_client_daemon_sdk
