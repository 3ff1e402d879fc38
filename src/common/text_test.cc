/*
 * Table tests for the text helpers: lossy UTF-8 repair and its matching validity check, the system
 * error text with its number, and trimming that removes Unicode white space but not other
 * invisible characters.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace zorv_pellux_common::text {
namespace {

TEST(TextTest, Utf8LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one invalid subpart.
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      // Surrogates and overlongs are invalid byte by byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
    // An input is valid exactly when lossy repair leaves it unchanged, so each case checks both
    // functions with one table; the embedded NUL case shows a NUL byte counts as valid.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(TextTest, OsErrorTextNamesTheNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_whitespace("  a b \t\n"), "a b");
  EXPECT_EQ(trim_whitespace("\xE3\x80\x80x\xC2\xA0"), "x");  // U+3000, U+00A0
  EXPECT_EQ(trim_whitespace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not white space
  // U+0085 (bytes C2 85) counts as white space here, so trimming leaves an empty string.
  EXPECT_EQ(trim_whitespace(" \xC2\x85 "), "");
  EXPECT_EQ(trim_whitespace(""), "");
}

}  // namespace
}  // namespace zorv_pellux_common::text
