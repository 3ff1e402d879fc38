/*
 * Builds the single Jamf request frame and turns the host's reply bytes into a token.
 * ReplyCollector gathers chunks under a size cap, finish() checks UTF-8 once everything is in, and
 * token_from_reply applies the shared token rules.
 */
#include "agent/provider/jamf_messages.h"

#include <algorithm>
#include <utility>

#include "agent/provider/host_io.h"
#include "agent/provider/shared_rules.h"
#include "common/base/text.h"

namespace ovra_vpn_client_agent::provider::jamf {
namespace {

constexpr std::string_view kRequestJson = R"({"message":"fetch-token"})";

}  // namespace

std::string request_frame() { return length_prefixed(kRequestJson); }

std::expected<void, ProviderError> ReplyCollector::append(std::span<const char> chunk) {
  // The cap counts the whole reply so far; a chunk that would pass kMaxReplyBytes is refused whole
  // and none of it is kept.
  if (bytes_.size() + chunk.size() > kMaxReplyBytes) {
    ProviderError e = invalid_response("response_too_large");
    e.details.emplace("max_bytes", std::to_string(kMaxReplyBytes));
    return std::unexpected(std::move(e));
  }
  bytes_.append(chunk.data(), chunk.size());
  return {};
}

// Rvalue-qualified because it moves the bytes out; the collector must not be used after finish.
std::expected<std::string, ProviderError> ReplyCollector::finish() && {
  if (!zorv_pellux_common::text::is_valid_utf8(bytes_)) return std::unexpected(invalid_utf8());
  return std::move(bytes_);
}

std::expected<std::string, ProviderError> token_from_reply_bytes(std::string_view bytes) {
  ReplyCollector collector;
  // Feeds the bytes in chunks of at most 1024 bytes, the size of exchange's read buffer, so a
  // stored reply meets the same cap and UTF-8 checks as a live one.
  for (std::size_t at = 0; at < bytes.size(); at += 1024) {
    const std::string_view chunk = bytes.substr(at, 1024);
    if (auto r = collector.append(chunk); !r) return std::unexpected(std::move(r.error()));
  }
  auto text = std::move(collector).finish();
  if (!text) return std::unexpected(std::move(text.error()));
  return token_from_reply(*text);
}

std::expected<std::string, ProviderError> token_from_reply(std::string_view reply) {
  // The error passed here is the one reported for an empty reply, with reason empty_response.
  return accept_token(reply, invalid_response("empty_response"));
}

}  // namespace ovra_vpn_client_agent::provider::jamf
