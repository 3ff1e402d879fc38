// Checks of texts that users type or that come from user files, before they
// travel to the daemon. A failure names the field it concerns and is shown
// only through its display text.
#pragma once

#include <cstddef>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace zorv_pellux_common::input_validation {

enum class ValidationField {
  ProfileName,
  Username,
  Password,
  MfaCode,
  Path,
  PreferenceKey,
  PreferenceValue,
};

// The character rule that failed.
enum class ValidationRule {
  ProfileName,
  NoControlChars,
  MfaCode,
};

struct ValidationError {
  enum class Kind { Empty, TooLong, InvalidCharacters };

  Kind kind;
  ValidationField field;
  std::size_t limit = 0;                          // TooLong only
  ValidationRule rule = ValidationRule::NoControlChars;  // InvalidCharacters only

  static ValidationError Empty(ValidationField field) { return {Kind::Empty, field}; }
  static ValidationError TooLong(ValidationField field, std::size_t limit) {
    return {Kind::TooLong, field, limit};
  }
  static ValidationError InvalidCharacters(ValidationField field, ValidationRule rule) {
    return {Kind::InvalidCharacters, field, 0, rule};
  }

  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// The names above, exactly as written ("MfaCode", "NoControlChars").
std::string_view to_string(ValidationField field);
std::string_view to_string(ValidationRule rule);
// "Password cannot be empty", "MfaCode exceeds maximum length of 256 bytes",
// "Path contains invalid characters (NoControlChars)".
std::string to_string(const ValidationError& error);
std::ostream& operator<<(std::ostream& os, ValidationField field);
std::ostream& operator<<(std::ostream& os, ValidationRule rule);
std::ostream& operator<<(std::ostream& os, const ValidationError& error);

inline constexpr std::size_t kMfaCodeMaxBytes = 256;
// The limits of the callers: credentials-file user name and password, and the
// path of an OpenVPN configuration file.
inline constexpr std::size_t kCredentialMaxBytes = 65'536;
inline constexpr std::size_t kPathMaxBytes = 4'096;

// Checks in this order, the first failure wins: empty after trimming Unicode
// white space (Empty); longer than 256 bytes untrimmed (TooLong); a character
// other than ASCII letters and digits, space, ".", "_", "-" (InvalidCharacters,
// rule MfaCode). The code is not changed.
std::expected<void, ValidationError> validate_mfa_code(std::string_view code);

// Checks in this order: empty after trimming Unicode white space (Empty);
// longer than `max_bytes` untrimmed (TooLong); holding a character of the
// Unicode category Cc, U+0000-U+001F or U+007F-U+009F, line ends and tabs
// included, or bytes that are not UTF-8 (InvalidCharacters, rule
// NoControlChars).
std::expected<void, ValidationError> validate_no_control_chars(std::string_view value,
                                                               ValidationField field,
                                                               std::size_t max_bytes);

}  // namespace zorv_pellux_common::input_validation
