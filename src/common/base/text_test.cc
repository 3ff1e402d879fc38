#include "common/base/text.h"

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
  EXPECT_EQ(trim_whitespace(" \xC2\x85 "), "");
  EXPECT_EQ(trim_whitespace(""), "");
}

// Ill-formed bytes never decode as a character, so an overlong or stray
// spelling of a blank is neither trimmed nor read as white space.
TEST(TextTest, MalformedSequencesAreNotWhiteSpace) {
  const std::string cases[] = {
      "\xC0\xA0",              // overlong U+0020
      "\x80\xA0",              // stray continuation bytes
      "\xE0\x80\xA0",          // overlong three-byte U+0020
      "\xF8\x80\x80\xA0",      // five-byte lead
      "\xED\xA0\x80",          // surrogate
      "\xE3\x80",              // truncated U+3000
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_EQ(trim_whitespace(bad), bad);
    EXPECT_EQ(trim_whitespace(" " + bad + " "), bad);
    EXPECT_EQ(trim_whitespace("x " + bad), "x " + bad);
    std::size_t pos = 0;
    while (pos < bad.size()) {
      const std::size_t before = pos;
      EXPECT_EQ(decode_utf8(bad, pos), U'\uFFFD');
      EXPECT_GT(pos, before);
    }
    EXPECT_EQ(pos, bad.size());
  }
  // A valid blank followed by a stray byte: the stray byte stays.
  EXPECT_EQ(trim_whitespace("x \x80"), "x \x80");
}

TEST(TextTest, LowercaseIsFullUnicode) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"EN_us.UTF-8", "en_us.utf-8"},
      {"\u00c9T\u00c9 \u0178", "\u00e9t\u00e9 \u00ff"},
      {"\u0130stanbul", "i\u0307stanbul"},       // one code point becomes two
      {"\u212a", "k"},                           // Kelvin sign folds into ASCII
      {"\u0391\u03a9\u0400\u042f", "\u03b1\u03c9\u0450\u044f"},
      {"\u0100\u0101\u0102", "\u0101\u0101\u0103"},  // alternating upper/lower
      {"\U00010400", "\U00010428"},              // Deseret, outside the BMP
      {"\u1e9e", "\u00df"},                      // capital sharp s
      {"\uff21", "\uff41"},                      // full-width A
      {"abc \u00df \u4e2d", "abc \u00df \u4e2d"},
      {"A\xff", "a\ufffd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lowercase(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zorv_pellux_common::text
