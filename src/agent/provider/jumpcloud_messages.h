// The messages exchanged with JumpCloud's native messaging host, read from
// and written to byte buffers (so they can be checked without a host).
//
// Request: a 4-byte little-endian length, then the compact JSON text
// {"cmd":"access","pkce":"OvraVpnClient","aud":"OvraVpnClient"}.
// Reply: a 4-byte little-endian length N (1 to 1048576), then N bytes of
// UTF-8 JSON: an object with "result" (text) and optional "session" (text or
// null), or the array [result, session].
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/provider/provider.h"

namespace ovra_vpn_client_agent::provider::jumpcloud {

inline constexpr std::uint32_t kMaxReplyBytes = 1048576;

// The whole request frame, length prefix included.
std::string request_frame();

// The declared reply length; "response_too_large" (with "declared_bytes" and
// "max_bytes") above the limit, "empty_response" for 0.
std::expected<std::uint32_t, ProviderError> declared_reply_length(std::span<const char, 4> prefix);

// The reply body as text; "invalid_utf8" when it is not UTF-8.
std::expected<std::string, ProviderError> reply_text(std::string body);

// A whole reply frame in one buffer, failing as the reading from a host
// would (a short buffer is an early end of stream). Bytes after the frame
// are not looked at.
std::expected<std::string, ProviderError> decode_reply_frame(std::string_view bytes);

struct JumpCloudResponse {
  std::string result;
  // Absent and null both read as empty.
  std::string session;
};

// Reads the reply text. Empty when it is not such a value: a member given
// twice, a wrong type, a missing "result", an array not of exactly two
// elements, or anything but JSON white space after the value. Other members
// are ignored whatever they hold.
std::optional<JumpCloudResponse> parse_response(std::string_view json);

// The token a reply carries: "host_reported_failure" (with "result") unless
// "result" is "success" in any ASCII letter case, "empty_session" for a blank
// session, "not_a_jwt" (with the redacted "response") for one that is not
// token-shaped.
std::expected<std::string, ProviderError> token_from_response(const JumpCloudResponse& response);

}  // namespace ovra_vpn_client_agent::provider::jumpcloud
