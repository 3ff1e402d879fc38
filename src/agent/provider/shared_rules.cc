/*
 * Builds the ProviderError values the posture providers return and the texts that go with them.
 * Small constructors put a fixed code and a "reason" into Details; host_path_failure and
 * host_start_failure map path-check and start failures onto those constructors and add the shown
 * path. accept_token turns a host's reply into a token or an error through trim_token_text and
 * is_token_shaped, while redact_jwts, details_debug_string and logged_host_collection keep
 * token-like words out of log fields.
 */
#include "agent/provider/shared_rules.h"

#include <utility>

#include "common/log/log.h"
#include "common/sanitize.h"
#include "common/base/text.h"

namespace ovra_vpn_client_agent::provider {
namespace {

namespace text = zorv_pellux_common::text;
using Kind = zorv_pellux_common::path_security::PathValidationError::Kind;

// Every failure built in this file starts here, which is how each carries a "reason" detail.
ProviderError make(agent::ProviderErrorCode code, std::string_view reason) {
  return ProviderError(code, Details{{"reason", std::string(reason)}});
}

// The path goes through path_display, so bytes that are not UTF-8 show as U+FFFD in the details.
ProviderError with_path(ProviderError e, std::string_view path) {
  e.details.emplace("path", path_display(path));
  return e;
}

// Both the shape test and redaction key on these three bytes, case-sensitively: "eyj" does not
// match.
constexpr std::string_view kJwtMarker = "eyJ";

}  // namespace

ProviderError unavailable(std::string_view reason) { return make(agent::ProviderUnavailable, reason); }

ProviderError io_error(std::string_view reason, WireIoErrorKind kind) {
  ProviderError e = make(agent::ProviderUnavailable, reason);
  e.details.emplace("io_error_kind", std::string(wire_io_error_kind_name(kind)));
  return e;
}

ProviderError internal(std::string_view reason) { return make(agent::ProviderErrorUnknown, reason); }

ProviderError invalid_response(std::string_view reason) { return make(agent::ProviderInvalidResponse, reason); }

ProviderError invalid_utf8() { return invalid_response("invalid_utf8"); }

ProviderError malformed_json() { return invalid_response("malformed_json"); }

std::string path_display(std::string_view path) { return text::utf8_lossy(path); }

// NotFound and CannotAccess give empty text because host_path_failure gives them reasons of their
// own and adds no "check" for them.
std::string_view path_check_text(Kind kind) {
  switch (kind) {
    case Kind::NotFound:
    case Kind::CannotAccess: return "";
    case Kind::Symlink: return "Path is a symlink";
    case Kind::CannotCanonicalize: return "Cannot canonicalize path";
    case Kind::NotCanonical: return "Path is not canonical";
    case Kind::NetworkPath: return "Network path not allowed";
    case Kind::MappedNetworkDrive: return "Mapped network drive not allowed";
    case Kind::MissingDriveLetter: return "Path missing drive letter";
  }
  // Reached only for a Kind value outside the named cases, which then gets empty text.
  return "";
}

ProviderError host_path_failure(std::string_view path,
                                const zorv_pellux_common::path_security::PathValidationError& e) {
  // Example: a Symlink failure for "/opt/h" gives ProviderUnavailable with reason
  // "untrusted_path", path "/opt/h" and check "Path is a symlink".
  switch (e.kind) {
    case Kind::NotFound: return with_path(unavailable("binary_not_found"), path);
    case Kind::CannotAccess: return with_path(make(agent::ProviderPermissionDenied, "permission_denied"), path);
    default: {
      ProviderError out = with_path(unavailable("untrusted_path"), path);
      out.details.emplace("check", std::string(path_check_text(e.kind)));
      return out;
    }
  }
}

ProviderError host_start_failure(std::string_view path, WireIoErrorKind kind) {
  switch (kind) {
    case WireIoErrorKind::NotFound: return with_path(unavailable("binary_not_found"), path);
    case WireIoErrorKind::PermissionDenied:
      return with_path(make(agent::ProviderPermissionDenied, "spawn_permission_denied"), path);
    // Any other I/O kind keeps its name under "io_error_kind", e.g. ETXTBSY gives
    // "ExecutableFileBusy" with reason "spawn_failed".
    default: return with_path(io_error("spawn_failed", kind), path);
  }
}

std::string_view trim_token_text(std::string_view text) { return text::trim_whitespace(text); }

bool is_token_shaped(std::string_view trimmed) { return trimmed.starts_with(kJwtMarker); }

std::expected<std::string, ProviderError> accept_token(std::string_view raw, ProviderError if_empty) {
  const std::string_view t = trim_token_text(raw);
  // Emptiness is tested before shape, so a reply of only white space yields the caller's if_empty
  // rather than "not_a_jwt".
  if (t.empty()) return std::unexpected(std::move(if_empty));
  if (!is_token_shaped(t)) {
    ProviderError e = invalid_response("not_a_jwt");
    // The rejected text is stored only through sanitize::redact, never as received.
    e.details.emplace("response", zorv_pellux_common::sanitize::redact(t));
    return std::unexpected(std::move(e));
  }
  // The token is the trimmed text copied into a string, so it owns its bytes once `raw` is gone.
  return std::string(t);
}

std::string redact_jwts(std::string_view input) {
  // Host output reaches us decoded lossily, so this is a safety net only.
  std::string owned;
  // Invalid UTF-8 is replaced first so decode_utf8 below walks valid code points; `owned` keeps
  // the replacement alive while `input` views it.
  if (!text::is_valid_utf8(input)) {
    owned = text::utf8_lossy(input);
    input = owned;
  }
  std::string out;
  // Runs of white space and white space at the ends produce empty words; dropping them gives
  // single-space joins and no leading or trailing space.
  auto flush = [&](std::string_view word) {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    if (word.find(kJwtMarker) != std::string_view::npos) {
      out += "[redacted-jwt]";
    } else {
      out += word;
    }
  };
  std::size_t word_start = 0;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t at = pos;
    // decode_utf8 moves pos past the code point it reads, which is what advances the loop; `at`
    // keeps where that code point began, so the word ends before the white space and the next one
    // starts after it.
    if (text::is_unicode_whitespace(text::decode_utf8(input, pos))) {
      flush(input.substr(word_start, at - word_start));
      word_start = pos;
    }
  }
  // The last word has no white space after it, so it is flushed here.
  flush(input.substr(word_start));
  return out;
}

asio::awaitable<CollectResult> logged_host_collection(const HostLogLines& lines, std::string_view path,
                                                      asio::awaitable<CollectResult> work) {
  namespace logging = zorv_pellux_common::logging;
  // Computed once for both debug lines; the path field also passes through redact_jwts.
  const std::string shown = path_display(path);
  logging::debug(lines.target, lines.collecting, logging::field("path", redact_jwts(shown)));
  CollectResult result = co_await std::move(work);
  if (result) {
    // Only the token's length is logged, never the token.
    logging::debug(lines.target, lines.collected, logging::field("path", redact_jwts(shown)),
                   logging::field("token_len", result->size()));
  } else {
    logging::warn(lines.target, lines.failed,
                  logging::field("details", details_debug_string(result.error().details)));
  }
  co_return result;
}

std::string details_debug_string(const Details& details) {
  namespace logging = zorv_pellux_common::logging;
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : details) {
    // std::exchange returns true only for the first entry, so ", " goes before every later entry.
    if (!std::exchange(first, false)) out += ", ";
    out += logging::debug_quote(key);
    out += ": ";
    // Keys are quoted as they are; only values pass through redact_jwts.
    out += logging::debug_quote(redact_jwts(value));
  }
  out += "}";
  return out;
}

}  // namespace ovra_vpn_client_agent::provider
