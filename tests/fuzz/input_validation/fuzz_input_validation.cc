// The input checks against a model of their rules, in their order: blank
// after trimming white space fails as empty, then longer than the limit in
// bytes as too long, then any character outside the rule as invalid; the
// general rule refuses control characters (and text that is not UTF-8), the
// MFA code rule anything but ASCII letters, digits, space, ".", "_" and "-"
// within 256 bytes. A failure names the field and displays as the system's
// text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/input_validation.h"
#include "common/base/text.h"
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

struct NamedField {
  iv::ValidationField field;
  std::string_view name;
};
constexpr NamedField kFields[] = {
    {iv::ValidationField::ProfileName, "ProfileName"},   {iv::ValidationField::Username, "Username"},
    {iv::ValidationField::Password, "Password"},         {iv::ValidationField::MfaCode, "MfaCode"},
    {iv::ValidationField::Path, "Path"},                 {iv::ValidationField::PreferenceKey, "PreferenceKey"},
    {iv::ValidationField::PreferenceValue, "PreferenceValue"},
};

// The display text of the first failing check, or an empty text.
std::string expected_failure(std::string_view name, std::string_view value, std::size_t max_bytes, bool valid_chars,
                             std::string_view rule) {
  const std::string field(name);
  if (text::trim_whitespace(value).empty()) return field + " cannot be empty";
  if (value.size() > max_bytes) return field + " exceeds maximum length of " + std::to_string(max_bytes) + " bytes";
  if (!valid_chars) return field + " contains invalid characters (" + std::string(rule) + ")";
  return {};
}

std::string failure_text(const std::expected<void, iv::ValidationError>& result) {
  return result ? std::string() : iv::to_string(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const NamedField named = input.PickValueInArray(kFields);
  const std::size_t max_bytes = input.ConsumeIntegralInRange<std::size_t>(0, 300);
  const std::string value = input.ConsumeRemainingBytesAsString();

  const auto plain = iv::validate_no_control_chars(value, named.field, max_bytes);
  const bool plain_chars = text::is_valid_utf8(value) && !has_control_character(value);
  require(failure_text(plain) == expected_failure(named.name, value, max_bytes, plain_chars, "NoControlChars"),
          "the general rule fails with its first failing check");
  if (!plain) require(plain.error().field == named.field, "a failure names the field checked");

  bool mfa_chars = true;
  for (char c : value) mfa_chars = mfa_chars && mfa_character(c);
  require(failure_text(iv::validate_mfa_code(value)) == expected_failure("MfaCode", value, 256, mfa_chars, "MfaCode"),
          "the MFA code rule fails with its first failing check");
  return 0;
}
