#include "common/sanitize.h"

#include <gtest/gtest.h>

namespace zorv_pellux_common::sanitize {
namespace {

TEST(SanitizeTest, RedactsUserNamesInHomePaths) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/Users/alice/Library/Logs/x.log", "/Users/[REDACTED]/Library/Logs/x.log"},
      {"failed at /home/bob", "failed at /home/[REDACTED]"},
      {"/private/var/home/carol/file", "/private/var/home/[REDACTED]/file"},
      {"a /Users/x/1 b /home/y/2 c", "a /Users/[REDACTED]/1 b /home/[REDACTED]/2 c"},
      {"/Users/dan smith", "/Users/[REDACTED] smith"},
      {"/Users/dan\tx /Users/eve\nx", "/Users/[REDACTED]\tx /Users/[REDACTED]\nx"},
      // Unicode white space ends the name too (no-break space, ideographic space).
      {"/Users/f\u00a0x /home/g\u3000y", "/Users/[REDACTED]\u00a0x /home/[REDACTED]\u3000y"},
      // Non-ASCII names are redacted whole.
      {"/Users/j\u00fcrgen/a", "/Users/[REDACTED]/a"},
      // The name part needs at least one character.
      {"/Users/", "/Users/"},
      {"/Users//x", "/Users//x"},
      {"/Users/ x", "/Users/ x"},
      // A failed candidate does not hide a later match inside it.
      {"/home//Users/z", "/home//Users/[REDACTED]"},
      {"/home/Users/z", "/home/[REDACTED]/z"},
      // Case-sensitive; no other path forms.
      {"/users/erin /HOME/frank", "/users/erin /HOME/frank"},
      {"C:\\Users\\gina ~/x ~hank", "C:\\Users\\gina ~/x ~hank"},
      {"", ""},
      {"no paths here", "no paths here"},
      // Bytes that are not UTF-8 become U+FFFD, inside a name or outside one.
      {"\xff/home/a\xfe\x80/b\xc3", "\ufffd/home/[REDACTED]/b\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_for_telemetry(c.in), c.out) << c.in;
  }
}

TEST(SanitizeTest, RedactShowsOnlyTheByteLength) {
  const struct {
    std::string_view value;
    std::string_view shown;
  } cases[] = {
      {"", "<redacted:len=0>"},
      {"abcde", "<redacted:len=5>"},
      {"eyJhbGciOi.x.y", "<redacted:len=14>"},
      // Bytes, not characters: two 2-byte characters and a 3-byte one.
      {"\u00e9\u00e9\u20ac", "<redacted:len=7>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.value), c.shown) << c.value;
}

}  // namespace
}  // namespace zorv_pellux_common::sanitize
