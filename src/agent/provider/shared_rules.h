// What the three posture providers share: failure constructors, the mapping
// of path-check and host-start failures, trimming, the token-shape test and
// the redaction of token-like words.
//
// Every failure carries the detail "reason". Nothing here puts a token into a
// details value: texts that failed the token-shape test go in only through
// sanitize::redact, host error output only through redact_jwts.
//
// Details go to the daemon as they are, but a value can still hold text a
// host chose (JumpCloud's "result"), so every text value a provider writes
// into a log line or a metric event passes through redact_jwts first.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "agent/provider/wire_io_error_kind.h"
#include "agent/provider/provider.h"
#include "common/base/path_security.h"

namespace ovra_vpn_client_agent::provider {

// ProviderUnavailable {"reason": reason}.
ProviderError unavailable(std::string_view reason);
// ProviderUnavailable {"reason": reason, "io_error_kind": name of kind}.
ProviderError io_error(std::string_view reason, WireIoErrorKind kind);
// ProviderErrorUnknown {"reason": reason}.
ProviderError internal(std::string_view reason);
// ProviderInvalidResponse {"reason": reason}.
ProviderError invalid_response(std::string_view reason);
// ProviderInvalidResponse {"reason": "invalid_utf8"} / {"reason": "malformed_json"}.
ProviderError invalid_utf8();
ProviderError malformed_json();

// A path as details and log fields show it: invalid UTF-8 replaced by U+FFFD.
std::string path_display(std::string_view path);

// The "check" text of a path-check failure kind ("Path is a symlink", ...);
// empty for NotFound and CannotAccess, which have reasons of their own.
std::string_view path_check_text(zorv_pellux_common::path_security::PathValidationError::Kind kind);

// A failed path check of a native host's program, with "path":
// NotFound "binary_not_found", CannotAccess "permission_denied"
// (ProviderPermissionDenied), any other kind "untrusted_path" + "check".
ProviderError host_path_failure(std::string_view path,
                                const zorv_pellux_common::path_security::PathValidationError& e);

// A failed host start, with "path": NotFound "binary_not_found",
// PermissionDenied "spawn_permission_denied" (ProviderPermissionDenied), any
// other kind "spawn_failed" + "io_error_kind".
ProviderError host_start_failure(std::string_view path, WireIoErrorKind kind);

// Removes Unicode White_Space from both ends; inner characters stay.
std::string_view trim_token_text(std::string_view text);

// True when a trimmed text begins with the three bytes "eyJ". Nothing else is
// tested: no decoding, no signature, no expiry.
bool is_token_shaped(std::string_view trimmed);

// A host's reply text as a token: trimmed; `if_empty` when nothing is left;
// ProviderInvalidResponse "not_a_jwt" with "response" = sanitize::redact of
// the trimmed text when it is not token-shaped; else a copy of it.
std::expected<std::string, ProviderError> accept_token(std::string_view raw, ProviderError if_empty);

// Splits at runs of Unicode White_Space, replaces each word containing "eyJ"
// by "[redacted-jwt]" and joins the words with single spaces. A token glued
// to other text ("session=eyJ...", "{\"t\":\"eyJ...\"}") is caught as well.
std::string redact_jwts(std::string_view text);

// The log lines of a native host's collection around `work`: debug
// `collecting` with the path before; after it, debug `collected` with the path
// and the token's length, or warn `failed` with the whole details map.
struct HostLogLines {
  std::string_view target;
  std::string_view collecting;
  std::string_view collected;
  std::string_view failed;
};
asio::awaitable<CollectResult> logged_host_collection(const HostLogLines& lines, std::string_view path,
                                                      asio::awaitable<CollectResult> work);

// The debug form of a details map for log fields, each value through
// redact_jwts: {"reason": "spawn_failed", "path": "/x"}.
std::string details_debug_string(const Details& details);

}  // namespace ovra_vpn_client_agent::provider
