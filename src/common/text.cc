/*
 * Checks, repairs, decodes and encodes UTF-8 text, and formats OS error numbers. valid_sequence
 * does the strict check for utf8_lossy and is_valid_utf8. utf8_lossy replaces each maximal invalid
 * subpart with one U+FFFD. decode_utf8 takes the sequence length from the lead byte alone.
 * trim_whitespace pairs it with is_unicode_whitespace to strip Unicode white space from both ends.
 */
#include "common/text.h"

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace zorv_pellux_common::text {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
// On failure, `bad_len` is the length of the maximal invalid subpart, which is
// what a lossy decoder replaces with a single U+FFFD.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad_len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad_len = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // lo and hi bound only the first continuation byte. They are narrowed to reject overlong forms
  // (E0, F0), surrogates (ED) and code points above U+10FFFF (F4); for example, ED A0 80 fails
  // because A0 is above 9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    // Stray continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF never start a
    // sequence.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // For a truncated sequence, bad_len counts the bytes accepted so far. For "E2 82" at the end
    // of the text, bad_len becomes 2, so utf8_lossy writes one U+FFFD and skips both bytes.
    if (i + k >= s.size()) return 0;
    const unsigned char cc = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) return 0;
    bad_len = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = valid_sequence(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      // U+FFFD encoded as UTF-8.
      out.append("\xEF\xBF\xBD");
      // A truncated but otherwise valid prefix is one invalid subpart.
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string os_error_text(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may not be buf.
  const char* description = strerror_r(errno_value, buf, sizeof buf);
  return fmt::format("{} (os error {})", description, errno_value);
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The run of spaces from U+2000 to U+200A.
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(pos);
  if (c < 0x80) {
    pos += 1;
    return c;
  }
  // The length comes from the lead byte alone; the continuation bytes are not checked here.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (pos + n > s.size()) {  // not valid UTF-8: step over one byte
    pos += 1;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C3 A9 this gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(pos + k) & 0x3F);
  pos += n;
  return cp;
}

// The number of bytes follows the code point's range: 1 below 0x80, 2 below 0x800, 3 below
// 0x10000, otherwise 4.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_whitespace(std::string_view s) {
  // Leading: decode forward.
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!is_unicode_whitespace(decode_utf8(s, next))) break;
    start = next;
  }
  // Trailing: find the start of the last code point and test it.
  std::size_t end = s.size();
  while (end > start) {
    // Steps back over 10xxxxxx continuation bytes to the lead byte, but never before start.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    std::size_t probe = begin;
    if (!is_unicode_whitespace(decode_utf8(s, probe))) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

}  // namespace zorv_pellux_common::text
