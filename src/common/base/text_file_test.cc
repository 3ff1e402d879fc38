/*
 * Tests read_utf8 on valid files, one of them 100,000 bytes, and on each failure path, checking
 * both the error text and its kind.
 */
#include "common/base/text_file.h"


#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "fixture_file.h"

namespace zorv_pellux_common::text_file {
namespace {

TEST(TextFileTest, ReadsUtf8OrReportsWhyNot) {
  const pellux_testing::ScratchDir scratch("facts");
  const std::string& dir = scratch.path();
  // The large file checks that the content comes back whole, not just its first part.
  const std::string big(100'000, 'x');
  pellux_testing::write_fixture(dir + "/ok", "h\xc3\xa9llo\n");
  pellux_testing::write_fixture(dir + "/big", big);
  // A lead byte with no continuation byte lets the read succeed, so this file fails only at the
  // UTF-8 check.
  pellux_testing::write_fixture(dir + "/latin1", "h\xe9llo");

  EXPECT_EQ(read_utf8(dir + "/ok").value(), "h\xc3\xa9llo\n");
  EXPECT_EQ(read_utf8(dir + "/big").value(), big);

  struct Case {
    std::string path;
    std::string text;
    IoErrorKind kind;
  } cases[] = {
      {dir + "/missing", "No such file or directory (os error 2)", IoErrorKind::NotFound},
      {dir, "Is a directory (os error 21)", IoErrorKind::Other},
      {dir + "/latin1", "stream did not contain valid UTF-8", IoErrorKind::Other},
      {dir + "/ok/below", "Not a directory (os error 20)", IoErrorKind::Other},
      // Must not be cut at the NUL and read dir + "/ok" instead.
      {dir + std::string("/ok\0x", 5), "file name contained an unexpected NUL byte",
       IoErrorKind::InvalidInput},
  };
  // Every case must fail. The kind separates a missing file (NotFound) and a NUL in the path
  // (InvalidInput) from the rest, which all map to Other.
  for (const auto& c : cases) {
    auto r = read_utf8(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(to_string(r.error()), c.text);
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

}  // namespace
}  // namespace zorv_pellux_common::text_file
