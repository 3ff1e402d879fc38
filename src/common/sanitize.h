// Removes user names from texts before they go into metric events, which can
// leave the machine. Log lines are not sanitised.
#pragma once

#include <string>
#include <string_view>

namespace zorv_pellux_common::sanitize {

// Replaces the user-name part of every path segment "/home/<name>" or
// "/Users/<name>" (case-sensitive, anywhere in the text) by "[REDACTED]". The
// name runs up to the next slash, Unicode white space or the end of the text;
// everything else is copied byte for byte. The result is always UTF-8: each
// invalid sequence of the input becomes U+FFFD. Never fails; never shortens
// the text beyond the replacements.
std::string sanitize_for_telemetry(std::string_view text);

// Stands in for a secret-like value wherever it would be shown:
// "<redacted:len=N>" with N the value's byte length. The value is not shown.
std::string redact(std::string_view value);

}  // namespace zorv_pellux_common::sanitize
