/*
 * Tests LinuxSystemPlatform through its second constructor, which takes the release files and the
 * machine name, so no result depends on the host running the tests: the arm64 flag across machine
 * names, the version lookup across readable, missing and versionless files, and os_release_value
 * on quoting, escapes and keys that nearly match.
 */
#include "common/base/platform/system_platform_linux.h"


#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "fixture_file.h"

namespace zorv_pellux_common::platform {
namespace {

TEST(LinuxSystemPlatformTest, Arm64FlagFollowsTheMachine) {
  struct Case {
    std::string machine;
    std::optional<std::int32_t> expected;
  } cases[] = {{"aarch64", 1}, {"arm64", 1}, {"x86_64", std::nullopt}, {"armv7l", std::nullopt}};
  for (const auto& c : cases) {
    // An empty release list is enough here, since only the machine name is read; armv7l gets
    // nothing because only aarch64 and arm64 match.
    LinuxSystemPlatform p({}, c.machine);
    EXPECT_EQ(p.sysctl_int32("hw.optional.arm64"), c.expected) << c.machine;
    // Any name other than hw.optional.arm64 gives nothing, whatever the machine.
    EXPECT_EQ(p.sysctl_int32("hw.ncpu"), std::nullopt);
  }
}

TEST(LinuxSystemPlatformTest, VersionFromTheFirstReadableReleaseFile) {
  const pellux_testing::ScratchDir scratch("facts");
  const std::string& dir = scratch.path();
  pellux_testing::write_fixture(dir + "/usr-lib", "NAME=\"Debian\"\nVERSION_ID=\"12\"\n");
  pellux_testing::write_fixture(dir + "/etc", "VERSION_ID='13.1'\n");
  pellux_testing::write_fixture(dir + "/noversion", "NAME=Debian\nPRETTY_NAME=\"Debian trixie/sid\"\n");

  // Both files have VERSION_ID, and the earlier one in the list wins; the single quotes of '13.1'
  // are stripped with no escape handling.
  EXPECT_EQ(LinuxSystemPlatform({dir + "/etc", dir + "/usr-lib"}, "x").os_product_version(),
            "13.1");
  EXPECT_EQ(LinuxSystemPlatform({dir + "/missing", dir + "/usr-lib"}, "x").os_product_version(),
            "12");
  // A readable file without VERSION_ID still ends the search, so the 12 in usr-lib is never
  // reached.
  EXPECT_EQ(LinuxSystemPlatform({dir + "/noversion", dir + "/usr-lib"}, "x").os_product_version(),
            std::nullopt);
  EXPECT_EQ(LinuxSystemPlatform({dir + "/missing"}, "x").os_product_version(), std::nullopt);
}

TEST(LinuxSystemPlatformTest, OsReleaseValueParsing) {
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  } cases[] = {
      {"VERSION_ID=12\n", "12"},
      {"ID=debian\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"", "12"},
      {"VERSION_ID=\"a \\\"b\\\" \\$c\"\n", "a \"b\" $c"},
      {"VERSION_ID='1.2'\r\n", "1.2"},
      {"XVERSION_ID=1\nVERSION_ID_LIKE=2\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // XVERSION_ID and VERSION_ID_LIKE miss because the text before the first '=' must equal the
    // key exactly; the trailing \r is trimmed before the quotes are checked, so '1.2'\r\n gives
    // 1.2; inside double quotes \" and \$ lose their backslash.
    EXPECT_EQ(os_release_value(c.content, "VERSION_ID"), c.expected) << c.content;
  }
}

}  // namespace
}  // namespace zorv_pellux_common::platform
