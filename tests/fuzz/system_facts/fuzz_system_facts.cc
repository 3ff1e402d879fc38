// Facts read from files and the environment, against models of their rules:
// - the application version file: its text trimmed of white space when that
//   is three dot-separated runs of decimal digits, else "0.0.0-unknown";
// - an os-release value: the first line "KEY=value" for the key, the value
//   with trailing blanks, tabs and CRs dropped, then unquoted (in double
//   quotes \" \\ \$ \` stand for the character), whatever comes before or
//   after it;
// - the locale code from the environment: LANG, else LC_ALL, else
//   LC_MESSAGES, the first that is set and UTF-8 (empty counts), else "en";
//   normalised: the part before the first ".", lower case; "zh..." becomes
//   zh-Hant (with hant, tw, hk or mo in it) or zh-Hans, "pt..." pt_BR, any
//   other the part before the first "_" or "-".
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/locale.h"
#include "common/base/platform/system_platform_linux.h"
#include "common/base/system_info.h"
#include "common/base/text.h"
#include "fuzz_support.h"

namespace {

namespace text = zorv_pellux_common::text;
using pellux_fuzz::require;

void check_version_file(FuzzedDataProvider& in) {
  const std::string content = in.ConsumeRemainingBytesAsString();
  static const std::string path = pellux_fuzz::scratch_dir() + "/app_version";
  pellux_fuzz::write_file(path, content);
  const std::string version = zorv_pellux_common::app_version::read_version_file(path);

  const std::string_view trimmed = text::is_valid_utf8(content) ? text::trim_whitespace(content) : std::string_view();
  // ASCII digits are decimal digits; other scripts' digits may be too.
  bool ascii_version = true;
  int dots = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == '.') {
      ascii_version = ascii_version && i > 0 && i + 1 < trimmed.size() && trimmed[i - 1] != '.';
      ++dots;
    } else {
      ascii_version = ascii_version && trimmed[i] >= '0' && trimmed[i] <= '9';
    }
  }
  ascii_version = ascii_version && dots == 2;
  if (ascii_version) {
    require(version == trimmed, "a file of three numbers gives them, trimmed");
  } else if (version != zorv_pellux_common::app_version::kUnknownVersion) {
    require(version == trimmed, "a version is the file's trimmed text");
    std::size_t pos = 0;
    int groups = 1;
    bool digit_before = false;
    while (pos < trimmed.size()) {
      const char32_t c = text::decode_utf8(trimmed, pos);
      if (c == '.') {
        require(digit_before, "no group of a version is empty");
        ++groups;
        digit_before = false;
      } else {
        require(c > 0x7F || (c >= '0' && c <= '9'), "a version holds no ASCII but digits and dots");
        digit_before = true;
      }
    }
    require(groups == 3 && digit_before, "a version has three groups");
  }
}

void check_os_release(FuzzedDataProvider& in) {
  const std::string key = in.ConsumeBool() ? "VERSION_ID" : in.ConsumeRandomLengthString(12);
  std::string content;
  for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    std::string line = in.ConsumeRandomLengthString(40);
    if (line.find('\n') != std::string::npos || line.starts_with(key + "=")) continue;
    content += line + (in.ConsumeBool() ? "\r\n" : "\n");
  }
  std::string value = in.ConsumeRandomLengthString(40);
  const int style = in.ConsumeIntegralInRange(0, 2);
  const std::string trailing = in.ConsumeBool() ? " \t\r" : "";
  const std::string after = in.ConsumeRemainingBytesAsString();
  if (key.find_first_of("=\n") != std::string::npos || value.find('\n') != std::string::npos) return;
  std::string written;
  if (style == 0) {
    // Unquoted: what would read as quoted or trimmed is not such a value.
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) return;
    written = value;
  } else if (style == 1) {
    written = "'" + value + "'";
  } else {
    written = "\"";
    for (char c : value) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') written += '\\';
      written += c;
    }
    written += "\"";
  }
  content += key + "=" + written + trailing + "\n" + after;
  require(zorv_pellux_common::platform::os_release_value(content, key) == value,
          "the first line of the key gives its value, unquoted");
}

void check_locale_environment(FuzzedDataProvider& in) {
  static pellux_fuzz::EnvironmentVariable variables[] = {pellux_fuzz::EnvironmentVariable("LANG"),
                                                         pellux_fuzz::EnvironmentVariable("LC_ALL"),
                                                         pellux_fuzz::EnvironmentVariable("LC_MESSAGES")};
  std::optional<std::string> expected;
  for (auto& variable : variables) {
    const std::string value = in.ConsumeRandomLengthString(24);
    if (!in.ConsumeBool() || !variable.set(value)) {
      variable.unset();
      continue;
    }
    if (!expected && text::is_valid_utf8(value)) expected = value;
  }
  const std::string code = zorv_pellux_common::locale::locale_from_environment();
  for (auto& variable : variables) variable.unset();
  require(code == expected.value_or("en"), "LANG, then LC_ALL, then LC_MESSAGES, else en");

  const std::string lower = text::to_lowercase(std::string_view(code).substr(0, code.find('.')));
  std::string normal;
  if (lower.starts_with("zh")) {
    const bool traditional = lower.find("hant") != std::string::npos || lower.find("tw") != std::string::npos ||
                             lower.find("hk") != std::string::npos || lower.find("mo") != std::string::npos;
    normal = traditional ? "zh-Hant" : "zh-Hans";
  } else if (lower.starts_with("pt")) {
    normal = "pt_BR";
  } else {
    normal = lower.substr(0, lower.find_first_of("_-"));
  }
  require(zorv_pellux_common::locale::normalize_locale(code) == normal, "the code normalises by its rules");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: check_version_file(in); break;
    case 1: check_os_release(in); break;
    default: check_locale_environment(in); break;
  }
  return 0;
}
