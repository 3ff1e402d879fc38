// The input checks: whatever they accept is non-empty, within its limit,
// UTF-8 and free of control characters (an MFA code: of its few characters).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/input_validation.h"
#include "common/text.h"
#include "fuzz_support.h"

namespace {

namespace iv = zorv_pellux_common::input_validation;
namespace text = zorv_pellux_common::text;
using pellux_fuzz::require;

bool has_control_character(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = text::decode_utf8(s, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

bool mfa_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
         c == '_' || c == '-';
}

constexpr iv::ValidationField kFields[] = {
    iv::ValidationField::ProfileName, iv::ValidationField::Username,      iv::ValidationField::Password,
    iv::ValidationField::MfaCode,     iv::ValidationField::Path,          iv::ValidationField::PreferenceKey,
    iv::ValidationField::PreferenceValue,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const iv::ValidationField field = input.PickValueInArray(kFields);
  const std::size_t max_bytes = input.ConsumeIntegralInRange<std::size_t>(0, 300);
  const std::string value = input.ConsumeRemainingBytesAsString();

  const auto plain = iv::validate_no_control_chars(value, field, max_bytes);
  if (plain) {
    require(text::is_valid_utf8(value), "accepted text is UTF-8");
    require(!has_control_character(value), "accepted text has no control character");
    require(value.size() <= max_bytes, "accepted text is within its limit");
    require(!text::trim_whitespace(value).empty(), "accepted text is not blank");
  } else {
    require(plain.error().field == field, "a failure names the field checked");
    require(!iv::to_string(plain.error()).empty(), "a failure has a text");
  }

  const auto mfa = iv::validate_mfa_code(value);
  if (mfa) {
    require(value.size() <= iv::kMfaCodeMaxBytes, "an accepted code is within its limit");
    for (char c : value) require(mfa_character(c), "an accepted code has only letters, digits, space, . _ -");
    require(!text::trim_whitespace(value).empty(), "an accepted code is not blank");
  }
  return 0;
}
