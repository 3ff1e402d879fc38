/*
 * Table-driven tests of the validation display texts, the MFA code validator and the
 * control-character validator. Each case pairs an input with the exact sentence expected, or "ok".
 * A single string comparison therefore checks both which check failed and how it is worded. The
 * cases pin down the check order, byte-based length limits, Unicode white-space trimming and the
 * rejection of malformed UTF-8.
 */
#include "common/input_validation.h"

#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zorv_pellux_common::input_validation {
namespace {

// The display text of the failure, or "ok".
template <class R>
std::string outcome(const R& result) {
  // Works for std::expected<void, ValidationError>: a successful result converts to true and has
  // no error to show.
  return result ? std::string("ok") : to_string(result.error());
}

// Covers every Kind and several fields, including a TooLong limit far beyond the MFA maximum.
TEST(InputValidationTest, DisplayTexts) {
  struct Case {
    ValidationError error;
    std::string text;
  } cases[] = {
      {ValidationError::Empty(ValidationField::Password), "Password cannot be empty"},
      {ValidationError::TooLong(ValidationField::MfaCode, 256),
       "MfaCode exceeds maximum length of 256 bytes"},
      {ValidationError::InvalidCharacters(ValidationField::Path, ValidationRule::NoControlChars),
       "Path contains invalid characters (NoControlChars)"},
      {ValidationError::InvalidCharacters(ValidationField::ProfileName,
                                          ValidationRule::ProfileName),
       "ProfileName contains invalid characters (ProfileName)"},
      {ValidationError::Empty(ValidationField::Username), "Username cannot be empty"},
      {ValidationError::Empty(ValidationField::PreferenceKey), "PreferenceKey cannot be empty"},
      {ValidationError::TooLong(ValidationField::PreferenceValue, 65536),
       "PreferenceValue exceeds maximum length of 65536 bytes"},
  };
  // Each case is checked through both to_string and operator<<, so the two renderings cannot drift
  // apart.
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.text);
    std::ostringstream os;
    os << c.error;
    EXPECT_EQ(os.str(), c.text);
  }
}

// The rules are ASCII-only. A leading space passes, but a leading tab or trailing newline fails,
// and Arabic-Indic digits fail even though they are digits. Exactly 256 bytes passes and 257
// fails.
TEST(InputValidationTest, MfaCode) {
  struct Case {
    std::string code;
    std::string expected;
  } cases[] = {
      {"123456", "ok"},
      {"12-34_56.78 90", "ok"},
      {" 123456", "ok"},
      {std::string(256, '7'), "ok"},
      {"aZ09", "ok"},
      {"", "MfaCode cannot be empty"},
      {"   \t ", "MfaCode cannot be empty"},
      {"\u3000\u00a0", "MfaCode cannot be empty"},
      {std::string(257, '7'), "MfaCode exceeds maximum length of 256 bytes"},
      // Length is checked before the characters.
      {std::string(257, '+'), "MfaCode exceeds maximum length of 256 bytes"},
      {"\t123456", "MfaCode contains invalid characters (MfaCode)"},
      {"123456\n", "MfaCode contains invalid characters (MfaCode)"},
      {"12345\u00e9", "MfaCode contains invalid characters (MfaCode)"},
      {"\u0661\u0662\u0663", "MfaCode contains invalid characters (MfaCode)"},
      {"12+34", "MfaCode contains invalid characters (MfaCode)"},
      {std::string("12\0" "34", 5), "MfaCode contains invalid characters (MfaCode)"},
  };
  for (const auto& c : cases) {
    // The code is streamed as failure context so that a failing row can be identified.
    EXPECT_EQ(outcome(validate_mfa_code(c.code)), c.expected) << c.code;
  }
  // Compares the structured error through the defaulted operator==, not only its text, so the
  // kind, field and the default limit and rule are all pinned down.
  EXPECT_EQ(validate_mfa_code("").error(), ValidationError::Empty(ValidationField::MfaCode));
}

// The password row with NBSP, U+2028 and an emoji passes because none of these is in U+0000-U+001F
// or U+007F-U+009F. The C0, DEL and C1 rows fail whichever field they name. The malformed rows
// fail as NoControlChars rather than Empty, because trimming does not treat them as blanks.
TEST(InputValidationTest, NoControlChars) {
  struct Case {
    std::string value;
    ValidationField field;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"/Users/a/My Profile.ovpn", ValidationField::Path, kPathMaxBytes, "ok"},
      {std::string(4096, 'p'), ValidationField::Path, kPathMaxBytes, "ok"},
      {std::string(4097, 'p'), ValidationField::Path, kPathMaxBytes,
       "Path exceeds maximum length of 4096 bytes"},
      // Bytes, not characters: 2,049 two-byte characters are 4,098 bytes.
      {[] {
         // Built by a lambda so that the row can hold a computed value inside the aggregate
         // initialiser.
         std::string s;
         for (int i = 0; i < 2049; ++i) s += "\u00e9";
         return s;
       }(),
       ValidationField::Path, kPathMaxBytes, "Path exceeds maximum length of 4096 bytes"},
      {"p\u00e4ss w\u00f6rd \u00a0\u2028\U0001F600", ValidationField::Password,
       kCredentialMaxBytes, "ok"},
      {" alice ", ValidationField::Username, kCredentialMaxBytes, "ok"},
      {"", ValidationField::Username, kCredentialMaxBytes, "Username cannot be empty"},
      {"\u00a0 \u3000", ValidationField::Password, kCredentialMaxBytes,
       "Password cannot be empty"},
      // Empty wins over a control character that is white space.
      {"\n\t", ValidationField::Password, kCredentialMaxBytes, "Password cannot be empty"},
      {"alice\n", ValidationField::Username, kCredentialMaxBytes,
       "Username contains invalid characters (NoControlChars)"},
      {"a\tb", ValidationField::Path, kPathMaxBytes,
       "Path contains invalid characters (NoControlChars)"},
      {std::string("a\0b", 3), ValidationField::Password, kCredentialMaxBytes,
       "Password contains invalid characters (NoControlChars)"},
      {"a\x7f", ValidationField::Password, kCredentialMaxBytes,
       "Password contains invalid characters (NoControlChars)"},
      {"a\u0085b", ValidationField::Password, kCredentialMaxBytes,
       "Password contains invalid characters (NoControlChars)"},
      {"a\u009fb", ValidationField::Password, kCredentialMaxBytes,
       "Password contains invalid characters (NoControlChars)"},
      {"a\u00a0b", ValidationField::Password, kCredentialMaxBytes, "ok"},
      // Not UTF-8 at all: a lone Latin-1 NEL byte must not slip through.
      {"a\x85" "b", ValidationField::Password, kCredentialMaxBytes,
       "Password contains invalid characters (NoControlChars)"},
      // Overlong or stray spellings of a blank are not white space.
      {"\xC0\xA0", ValidationField::Password, kCredentialMaxBytes,
       "Password contains invalid characters (NoControlChars)"},
      {"\x80\xA0", ValidationField::Username, kCredentialMaxBytes,
       "Username contains invalid characters (NoControlChars)"},
      {"\xE0\x80\xA0", ValidationField::Path, kPathMaxBytes,
       "Path contains invalid characters (NoControlChars)"},
      {"\xF8\x80\x80\xA0", ValidationField::Password, kCredentialMaxBytes,
       "Password contains invalid characters (NoControlChars)"},
      {"x", ValidationField::PreferenceValue, 0,
       "PreferenceValue exceeds maximum length of 0 bytes"},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes are printed, which keeps the 4,096-byte rows readable in failure
    // output.
    EXPECT_EQ(outcome(validate_no_control_chars(c.value, c.field, c.limit)), c.expected)
        << c.value.substr(0, 40);
  }
}

}  // namespace
}  // namespace zorv_pellux_common::input_validation
