// Locale catalogue files: loading never crashes or throws; a code outside
// ASCII letters, digits, "_" and "-" names no file; a catalogue loads exactly
// when it is UTF-8 JSON whose top level is an object (no byte-order mark),
// and holds one message per member whose value is an object with a string
// "text" (the later of two equal names counting), which lookups return.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/locale.h"
#include "common/base/text.h"
#include "fuzz_support.h"

namespace {

namespace locale = zorv_pellux_common::locale;
using pellux_fuzz::require;
using zorv_pellux_common::text::is_valid_utf8;

bool safe_code(const std::string& code) {
  if (code.empty()) return false;
  for (char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The messages a catalogue file holds, or nothing when it does not load.
std::optional<std::map<std::string, std::string>> model(const std::string& content) {
  if (!is_valid_utf8(content) || content.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The plain parse keeps the later of two equal member names.
  const auto doc = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  std::map<std::string, std::string> messages;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_object() && value.contains("text") && value.at("text").is_string()) {
      messages[key] = value.at("text").get<std::string>();
    }
  }
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string code = input.ConsumeRandomLengthString(24);
  const std::string content = input.ConsumeRemainingBytesAsString();
  const std::string& dir = pellux_fuzz::scratch_dir();

  if (!safe_code(code)) require(!locale::load_locale_file(dir, code).has_value(), "an unsafe code names no file");

  pellux_fuzz::write_file(dir + "/content_xx.json", content);
  const auto messages = locale::load_locale_file(dir, "xx");
  const auto expected = model(content);
  require(messages.has_value() == expected.has_value(), "a catalogue loads when it is a UTF-8 JSON object");
  if (!messages) return 0;
  require(messages->size() == expected->size(), "one message per member with a string text");
  const locale::Locale loaded{"xx", *messages};
  for (const auto& [key, text] : *expected) {
    require(loaded.get(key) == text, "a message's key looks up its text");
  }
  require(loaded.get("\x01no such key") == "\x01no such key", "a missing key looks up itself");
  return 0;
}
