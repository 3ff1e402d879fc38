// The messages exchanged with Jamf Trust's native messaging host.
//
// Request: a 4-byte little-endian length (25), then {"message":"fetch-token"}.
// Reply: every byte the host writes until it closes its output, at most
// 1048576, UTF-8; no prefix, not JSON: trimmed, the whole text is the token.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "agent/provider/provider.h"

namespace ovra_vpn_client_agent::provider::jamf {

inline constexpr std::size_t kMaxReplyBytes = 1048576;

// The 29-byte request frame.
std::string request_frame();

// Collects the reply chunk by chunk.
class ReplyCollector {
 public:
  // "response_too_large" (with "max_bytes") when the bytes kept so far plus
  // `chunk` exceed the limit; the chunk is then not kept.
  std::expected<void, ProviderError> append(std::span<const char> chunk);
  // At the end of the stream: the text, or "invalid_utf8".
  std::expected<std::string, ProviderError> finish() &&;

 private:
  std::string bytes_;
};

// A whole reply in one buffer, read in chunks of 1024 bytes as from a host,
// then taken as a token ("empty_response", "not_a_jwt").
std::expected<std::string, ProviderError> token_from_reply_bytes(std::string_view bytes);

// The token of a reply text: "empty_response" when it is blank, "not_a_jwt"
// (redacted "response") when it is not token-shaped.
std::expected<std::string, ProviderError> token_from_reply(std::string_view reply);

}  // namespace ovra_vpn_client_agent::provider::jamf
