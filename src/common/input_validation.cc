/*
 * Validates user-entered text and turns failures into display sentences. Each validator returns at
 * the first failure, in a fixed order: blank after trimming, then byte length of the untrimmed
 * input, then a per-character scan. A failure carries its field plus either a limit or a rule. The
 * to_string overloads and stream operators combine these into one sentence.
 */
#include "common/input_validation.h"

#include "common/base/text.h"

namespace zorv_pellux_common::input_validation {
namespace {

// Works on single bytes, so every byte of a multi-byte UTF-8 character fails: such a byte is
// negative if char is signed and above 'z' otherwise. Tab and newline fail too, while space
// passes.
bool is_mfa_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == ' ' || c == '.' || c == '_' || c == '-';
}

// Covers the C0 controls 0x00-0x1F, DEL 0x7F and the C1 block 0x80-0x9F, so U+0085 is rejected
// while U+00A0 passes.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_no_control_chars(std::string_view value) {
  // Validity is checked first, so malformed byte sequences count as failures and the loop below
  // decodes only well-formed text. The loop ends only because decode_utf8 moves pos forward past
  // each character.
  if (!text::is_valid_utf8(value)) return false;
  std::size_t pos = 0;
  while (pos < value.size()) {
    if (is_control(text::decode_utf8(value, pos))) return false;
  }
  return true;
}

}  // namespace

std::string_view to_string(ValidationField field) {
  switch (field) {
    case ValidationField::ProfileName: return "ProfileName";
    case ValidationField::Username: return "Username";
    case ValidationField::Password: return "Password";
    case ValidationField::MfaCode: return "MfaCode";
    case ValidationField::Path: return "Path";
    case ValidationField::PreferenceKey: return "PreferenceKey";
    case ValidationField::PreferenceValue: return "PreferenceValue";
  }
  // Reached only for a value outside the listed enumerators, since every listed case returns.
  return "Unknown";
}

std::string_view to_string(ValidationRule rule) {
  switch (rule) {
    case ValidationRule::ProfileName: return "ProfileName";
    case ValidationRule::NoControlChars: return "NoControlChars";
    case ValidationRule::MfaCode: return "MfaCode";
  }
  return "Unknown";
}

std::string to_string(const ValidationError& error) {
  std::string out(to_string(error.field));
  switch (error.kind) {
    case ValidationError::Kind::Empty:
      out += " cannot be empty";
      break;
    case ValidationError::Kind::TooLong:
      out += " exceeds maximum length of " + std::to_string(error.limit) + " bytes";
      break;
    case ValidationError::Kind::InvalidCharacters:
      out += " contains invalid characters (";
      out += to_string(error.rule);
      out += ")";
      break;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, ValidationField field) { return os << to_string(field); }
std::ostream& operator<<(std::ostream& os, ValidationRule rule) { return os << to_string(rule); }
std::ostream& operator<<(std::ostream& os, const ValidationError& error) {
  return os << to_string(error);
}

std::expected<void, ValidationError> validate_mfa_code(std::string_view code) {
  constexpr auto field = ValidationField::MfaCode;
  // Blank input such as "   \t " reports Empty even though tab is not an allowed character,
  // because this check runs first. The length check below measures the untrimmed size, so "
  // 123456" is seven bytes.
  if (text::trim_whitespace(code).empty()) return std::unexpected(ValidationError::Empty(field));
  if (code.size() > kMfaCodeMaxBytes) {
    return std::unexpected(ValidationError::TooLong(field, kMfaCodeMaxBytes));
  }
  for (char c : code) {
    if (!is_mfa_char(c)) {
      return std::unexpected(ValidationError::InvalidCharacters(field, ValidationRule::MfaCode));
    }
  }
  return {};
}

std::expected<void, ValidationError> validate_no_control_chars(std::string_view value,
                                                               ValidationField field,
                                                               std::size_t max_bytes) {
  if (text::trim_whitespace(value).empty()) return std::unexpected(ValidationError::Empty(field));
  // A max_bytes of 0 turns every non-blank value into TooLong.
  if (value.size() > max_bytes) return std::unexpected(ValidationError::TooLong(field, max_bytes));
  if (!has_no_control_chars(value)) {
    return std::unexpected(
        ValidationError::InvalidCharacters(field, ValidationRule::NoControlChars));
  }
  return {};
}

}  // namespace zorv_pellux_common::input_validation
