// Text bound for metric events: the sanitised text is UTF-8, every user-name
// segment in it is redacted, UTF-8 text without one passes unchanged, and the
// crash text is cut within its cap at a character boundary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/crash_reporter.h"
#include "common/sanitize.h"
#include "common/base/text.h"
#include "fuzz_support.h"

namespace {

namespace text = zorv_pellux_common::text;
using pellux_fuzz::require;

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::size_t kTelemetryCap = 3500;
constexpr std::string_view kTruncatedMarker = "...[truncated]";

// The user-name run after position `i`: up to a slash, white space or the end.
std::string_view name_at(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && s[end] != '/') {
    std::size_t next = end;
    if (text::is_unicode_whitespace(text::decode_utf8(s, next))) break;
    end = next;
  }
  return s.substr(i, end - i);
}

// True when every "/home/" and "/Users/" in `s` is followed by no name or by
// exactly the redaction mark.
bool every_name_redacted(std::string_view s) {
  for (std::string_view prefix : {std::string_view("/home/"), std::string_view("/Users/")}) {
    for (std::size_t at = s.find(prefix); at != std::string_view::npos; at = s.find(prefix, at + 1)) {
      const std::string_view name = name_at(s, at + prefix.size());
      if (!name.empty() && name != kRedacted) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string clean = zorv_pellux_common::sanitize::sanitize_for_telemetry(input);
  require(text::is_valid_utf8(clean), "sanitised text is UTF-8");
  require(every_name_redacted(clean), "every user name is redacted");
  if (text::is_valid_utf8(input) && every_name_redacted(input)) {
    // Only "[REDACTED]" itself may be replaced by itself.
    require(clean == input, "text without a user name passes unchanged");
  }

  const std::string message = zorv_pellux_common::crash_reporter::telemetry_message(input);
  require(text::is_valid_utf8(message), "the crash text is UTF-8");
  if (clean.size() <= kTelemetryCap) {
    require(message == clean, "a crash text within the cap is the sanitised text");
  } else {
    require(message.ends_with(kTruncatedMarker), "a cut crash text is marked");
    require(message.size() - kTruncatedMarker.size() <= kTelemetryCap, "a cut crash text is within the cap");
    require(clean.starts_with(std::string_view(message).substr(0, message.size() - kTruncatedMarker.size())),
            "a cut crash text is the start of the sanitised text");
  }
  return 0;
}
