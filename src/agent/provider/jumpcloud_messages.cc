/*
 * Builds the JumpCloud access request and checks replies: the 4-byte length prefix must declare 1
 * to 1048576 bytes and the body must be UTF-8, and then a SAX reader walks the JSON keeping only
 * result and session. The reader accepts an object with those keys, or an array of exactly
 * [result, session]. It refuses repeated top-level result or session keys, wrong types and any
 * other top-level value, and skips whatever is nested below the first level. token_from_response
 * compares result with "success" ignoring ASCII case and passes session on to accept_token.
 * decode_reply_frame checks a buffer in the same order as reading from a host does.
 */
#include "agent/provider/jumpcloud_messages.h"

#include <cstring>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/provider/wire_io_error_kind.h"
#include "agent/provider/host_io.h"
#include "agent/provider/shared_rules.h"
#include "common/base/text.h"

namespace ovra_vpn_client_agent::provider::jumpcloud {
namespace {

// 61 bytes, as the frame test expects after its le32(61) prefix.
constexpr std::string_view kRequestJson = R"({"cmd":"access","pkce":"OvraVpnClient","aud":"OvraVpnClient"})";

// Only A to Z are folded, so "SUCCESS" and "Success" match "success", while bytes outside ASCII
// are compared as they are.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Sees every key and value, so a repeated member is caught (a DOM parse would
// keep the last one silently).
class ResponseReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  // Every scalar goes through value with its kind; null is kept apart from other scalars because a
  // null session is allowed.
  bool null() override { return value(Value::Null); }
  bool boolean(bool) override { return value(Value::Other); }
  bool number_integer(json::number_integer_t) override { return value(Value::Other); }
  bool number_unsigned(json::number_unsigned_t) override { return value(Value::Other); }
  bool number_float(json::number_float_t, const json::string_t&) override { return value(Value::Other); }
  bool binary(json::binary_t&) override { return value(Value::Other); }
  // The text is parked in text_ before value decides; for an ignored member it is simply
  // overwritten by the next string.
  bool string(json::string_t& s) override {
    text_ = std::move(s);
    return value(Value::Text);
  }

  // The outermost container only sets the top form; a nested one counts as a non-text value at
  // depth 1, so an object under "result" fails while one under an ignored key is skipped with its
  // contents.
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      top_ = Top::Object;
      ++depth_;
      return true;
    }
    if (!value(Value::Other)) return false;
    ++depth_;
    return true;
  }
  bool end_object() override { return end(); }

  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      top_ = Top::Array;
      ++depth_;
      return true;
    }
    if (!value(Value::Other)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override { return end(); }

  // Keys below the first level are skipped; a second "result" or "session" stops the parse, while
  // other keys may repeat freely.
  bool key(json::string_t& k) override {
    if (depth_ != 1) return true;
    if (k == "result") {
      if (seen_result_) return false;
      seen_result_ = true;
      slot_ = Slot::Result;
    } else if (k == "session") {
      if (seen_session_) return false;
      seen_session_ = true;
      slot_ = Slot::Session;
    } else {
      slot_ = Slot::Ignored;
    }
    return true;
  }

  // Returning false makes sax_parse return false, which parse_response turns into an empty result.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<JumpCloudResponse> take() {
    // Complete only after the outermost container closed with a result seen, so a parse that
    // stopped part way gives nothing.
    if (!complete_) return std::nullopt;
    return std::move(out_);
  }

 private:
  enum class Value { Null, Text, Other };
  enum class Top { None, Object, Array };
  enum class Slot { Result, Session, Ignored };

  // A scalar, or the start of a nested container, at the current depth.
  bool value(Value v) {
    if (depth_ == 0) return false;  // the reply itself must be an object or array
    if (depth_ > 1) return true;    // inside an ignored member
    // In the array form, position decides: element 0 is the result, element 1 the session, and a
    // third element fails.
    if (top_ == Top::Array) {
      const int index = elements_++;
      if (index == 0) return take_result(v);
      if (index == 1) return take_session(v);
      return false;
    }
    switch (slot_) {
      case Slot::Result: return take_result(v);
      case Slot::Session: return take_session(v);
      case Slot::Ignored: return true;
    }
    // Every Slot value returns above; this keeps the function from ending without a value.
    return false;
  }

  bool take_result(Value v) {
    // A result must be a string; null, a number or a container fails.
    if (v != Value::Text) return false;
    out_.result = std::move(text_);
    // Set here as well as in key, so the array form also passes end's check for a result.
    seen_result_ = true;
    return true;
  }

  bool take_session(Value v) {
    // A null session leaves out_.session empty, the same as an absent one.
    if (v == Value::Null) return true;
    if (v != Value::Text) return false;
    out_.session = std::move(text_);
    return true;
  }

  // Only the close of the outermost container runs the final checks; for example, ["success"]
  // fails with one element, and {"session":"eyJ"} fails without a result.
  bool end() {
    --depth_;
    if (depth_ > 0) return true;
    if (top_ == Top::Array && elements_ != 2) return false;
    if (!seen_result_) return false;
    complete_ = true;
    return true;
  }

  int depth_ = 0;
  Top top_ = Top::None;
  Slot slot_ = Slot::Ignored;
  int elements_ = 0;
  bool seen_result_ = false;
  bool seen_session_ = false;
  bool complete_ = false;
  std::string text_;
  JumpCloudResponse out_;
};

}  // namespace

std::string request_frame() { return length_prefixed(kRequestJson); }

std::expected<std::uint32_t, ProviderError> declared_reply_length(std::span<const char, 4> prefix) {
  // The limit is checked before zero, so 1048577 reports its declared size, and 0 reports
  // empty_response.
  const std::uint32_t n = decode_length_prefix(prefix);
  if (n > kMaxReplyBytes) {
    ProviderError e = invalid_response("response_too_large");
    e.details.emplace("declared_bytes", std::to_string(n));
    e.details.emplace("max_bytes", std::to_string(kMaxReplyBytes));
    return std::unexpected(std::move(e));
  }
  if (n == 0) return std::unexpected(invalid_response("empty_response"));
  return n;
}

std::expected<std::string, ProviderError> reply_text(std::string body) {
  if (!zorv_pellux_common::text::is_valid_utf8(body)) return std::unexpected(invalid_utf8());
  return body;
}

std::expected<std::string, ProviderError> decode_reply_frame(std::string_view bytes) {
  // Fewer than four bytes fails just as an early end of stream does while reading the prefix from
  // a host.
  if (bytes.size() < 4) return std::unexpected(io_error("read_length_prefix_failed", WireIoErrorKind::UnexpectedEof));
  auto n = declared_reply_length(std::span<const char, 4>(bytes.data(), 4));
  if (!n) return std::unexpected(std::move(n.error()));
  // Safe, since at least four bytes are there; a body shorter than declared is an early end of
  // stream, and bytes after it are left unread.
  if (bytes.size() - 4 < *n) return std::unexpected(io_error("read_body_failed", WireIoErrorKind::UnexpectedEof));
  return reply_text(std::string(bytes.substr(4, *n)));
}

std::optional<JumpCloudResponse> parse_response(std::string_view json) {
  ResponseReader reader;
  bool ok = false;
  try {
    // strict=true makes anything after the value other than white space an error; comments are not
    // accepted.
    ok = nlohmann::json::sax_parse(json.begin(), json.end(), &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return reader.take();
}

std::expected<std::string, ProviderError> token_from_response(const JumpCloudResponse& response) {
  // For example, "denied" fails here with the host's text kept as it was sent, without redaction,
  // in the "result" detail.
  if (!ascii_iequals(response.result, "success")) {
    ProviderError e = invalid_response("host_reported_failure");
    e.details.emplace("result", response.result);
    return std::unexpected(std::move(e));
  }
  // A blank session gives the empty_session error passed here; a token-shaped check is left to
  // accept_token.
  return accept_token(response.session, invalid_response("empty_session"));
}

}  // namespace ovra_vpn_client_agent::provider::jumpcloud
