// Locale catalogue files and locale codes from the environment: loading never
// crashes or throws, only safe codes name a file, and what is loaded is UTF-8
// text that lookups return.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/locale.h"
#include "common/text.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string code = input.ConsumeRandomLengthString(24);
  const std::string content = input.ConsumeRemainingBytesAsString();
  const std::string& dir = pellux_fuzz::scratch_dir();

  (void)locale::normalize_locale(code);
  if (!safe_code(code)) require(!locale::load_locale_file(dir, code).has_value(), "an unsafe code names no file");

  pellux_fuzz::write_file(dir + "/content_xx.json", content);
  const auto messages = locale::load_locale_file(dir, "xx");
  if (!messages) return 0;
  require(is_valid_utf8(content), "only UTF-8 catalogues load");
  const locale::Locale loaded{"xx", *messages};
  for (const auto& [key, text] : *messages) {
    require(is_valid_utf8(key) && is_valid_utf8(text), "keys and texts are UTF-8");
    require(loaded.get(key) == text, "a loaded key looks up its text");
  }
  return 0;
}
