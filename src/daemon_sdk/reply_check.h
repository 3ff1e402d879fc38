// The client's reading rules for what the daemon sends (a reply, or the
// ApiError of a failed call), checked before it is parsed: every known field must arrive with its own wire type, strings must
// be UTF-8, lengths must fit, nesting stops at 100 levels. A reply that breaks
// a rule fails its call with a text that names the rule and the path of
// message and field names to the fault, innermost first, for example
//   "failed to decode Protobuf message: Warning.details: ConnectionStatus.warnings:
//    ListConnectionsResponse.connections: invalid string value: data is not UTF-8 encoded"
// (one line). Unknown fields are skipped, as the parser drops them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>

namespace zorv_pellux_client_daemon_sdk::reply_check {

// Nothing when `bytes` read as a `type` by the rules above; otherwise the
// failure's text, beginning "failed to decode Protobuf message: ".
std::optional<std::string> decode_failure(const google::protobuf::Descriptor& type, std::string_view bytes);

}  // namespace zorv_pellux_client_daemon_sdk::reply_check
