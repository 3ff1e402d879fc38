#include "common/sanitize.h"

#include <string>

#include "common/base/text.h"

namespace zorv_pellux_common::sanitize {
namespace {

constexpr std::string_view kPrefixes[] = {"/home/", "/Users/"};
constexpr std::string_view kRedacted = "[REDACTED]";

// Length of the user-name run starting at s[i] of a valid UTF-8 text.
std::size_t name_length(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && s[end] != '/') {
    std::size_t next = end;
    if (text::is_unicode_whitespace(text::decode_utf8(s, next))) break;
    end = next;
  }
  return end - i;
}

// Length of the "/home/" or "/Users/" at s[i], or 0.
std::size_t prefix_at(std::string_view s, std::size_t i) {
  for (std::string_view prefix : kPrefixes) {
    if (s.substr(i).starts_with(prefix)) return prefix.size();
  }
  return 0;
}

}  // namespace

std::string sanitize_for_telemetry(std::string_view input) {
  // Events carry UTF-8 text; for valid input this is an unchanged copy.
  const std::string valid = text::utf8_lossy(input);
  std::string out;
  out.reserve(valid.size());
  std::size_t copied = 0;  // text before this index is already in `out`
  std::size_t i = 0;
  while (i < valid.size()) {
    const std::size_t prefix = prefix_at(valid, i);
    const std::size_t name = prefix > 0 ? name_length(valid, i + prefix) : 0;
    if (name == 0) {
      ++i;
      continue;
    }
    out.append(std::string_view(valid).substr(copied, i + prefix - copied));
    out.append(kRedacted);
    i += prefix + name;
    copied = i;
  }
  out.append(std::string_view(valid).substr(copied));
  return out;
}

std::string redact(std::string_view value) { return "<redacted:len=" + std::to_string(value.size()) + ">"; }

}  // namespace zorv_pellux_common::sanitize
