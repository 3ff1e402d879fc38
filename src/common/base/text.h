// Small text helpers shared by every module: reading foreign bytes as UTF-8,
// the operating-system error text, and Unicode white-space trimming.
#pragma once

#include <string>
#include <string_view>

namespace zorv_pellux_common::text {

// Reads `bytes` as UTF-8, replacing each invalid sequence with U+FFFD the way
// a lossy decoder does (one replacement per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// The system's description of `errno_value` followed by " (os error N)",
// e.g. "Permission denied (os error 13)".
std::string os_error_text(int errno_value);

// True for the code points of the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Removes Unicode white space from both ends of a UTF-8 text.
std::string_view trim_whitespace(std::string_view s);

// Full Unicode lower-casing of a UTF-8 text (U+0130 becomes "i" and U+0307;
// Σ always becomes σ, the final-sigma rule is not applied). Invalid sequences
// become U+FFFD.
std::string to_lowercase(std::string_view s);

// Decodes one UTF-8 code point at `pos`, advancing pos. An ill-formed sequence
// (overlong, surrogate, stray or truncated) yields U+FFFD and pos steps over
// its maximal invalid subpart.
char32_t decode_utf8(std::string_view s, std::size_t& pos);

// Appends the UTF-8 encoding of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace zorv_pellux_common::text
