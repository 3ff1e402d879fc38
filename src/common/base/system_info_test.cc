/*
 * Tests the system facts. The version reader runs on valid, malformed and unreadable files,
 * checking the exact log line each one produces. The architecture probe and OS version formatting
 * run through a fake platform. The tests also cover the username lookup and check that the cached
 * facts still work from an atexit handler after static destruction.
 */
#include "common/base/system_info.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "scratch_dir.h"
#include "fixture_file.h"

namespace zorv_pellux_common {
namespace {

using logging::Level;

// A scratch directory that writes files for the version reader.
class TempDir : public pellux_testing::ScratchDir {
 public:
  TempDir() : ScratchDir("facts") {}
  // Writes `content` under the scratch directory and returns the full path, so the tests can hand
  // read_version_file a real file.
  std::string file(const std::string& name, const std::string& content) const {
    const std::string p = *this / name;
    pellux_testing::write_fixture(p, content);
    return p;
  }
};

// Stands in for the system platform. sysctl_int32 answers `arm64` for any name and records that
// name in `asked`, which is mutable because the override is const. os_product_version returns
// `version`.
class FakePlatform : public platform::SystemPlatform {
 public:
  std::optional<std::int32_t> arm64;
  std::optional<std::string> version;
  mutable std::string asked;

  std::optional<std::int32_t> sysctl_int32(std::string_view name) const override {
    asked = std::string(name);
    return arm64;
  }
  std::optional<std::string> os_product_version() const override { return version; }
  std::size_t usable_cpu_count() const override { return 1; }
};

TEST(AppVersionTest, ReadsAndChecksTheVersionFile) {
  struct Case {
    std::string content;
    std::string expected;
    std::optional<Level> level;  // the one log line, if any
    std::string message;
  } cases[] = {
      {"1.2.3\n", "1.2.3", std::nullopt, ""},
      {" \t3.14.2\r\n\u2003", "3.14.2", std::nullopt, ""},
      {"10.0.12721", "10.0.12721", std::nullopt, ""},
      // Unicode decimal digits count as digits (Arabic-Indic 1.2.3).
      {"\u0661.\u0662.\u0663", "\u0661.\u0662.\u0663", std::nullopt, ""},
      {"", "0.0.0-unknown", Level::Error, "Version file exists but is empty"},
      {"  \n\n\t ", "0.0.0-unknown", Level::Error, "Version file exists but is empty"},
      {"1.2", "0.0.0-unknown", Level::Error, "Version file contains invalid content"},
      {"1.2.3.4", "0.0.0-unknown", Level::Error, "Version file contains invalid content"},
      {"v1.2.3", "0.0.0-unknown", Level::Error, "Version file contains invalid content"},
      {"1..3", "0.0.0-unknown", Level::Error, "Version file contains invalid content"},
      {"1.2.3\n4.5.6", "0.0.0-unknown", Level::Error, "Version file contains invalid content"},
      {"1.2.3-beta", "0.0.0-unknown", Level::Error, "Version file contains invalid content"},
      {"\xff\xfe", "0.0.0-unknown", Level::Warn, "Version file not found"},
  };
  // One directory serves every case, each writing the same file name. The last case, invalid UTF-8
  // bytes, fails inside the reader and so is logged as a warning under the not-found message,
  // unlike the error-level content checks.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = dir.file("app_version", c.content);
    // A fresh capture per case keeps earlier cases' log lines out of the count.
    pellux_testing::LogCapture capture;
    EXPECT_EQ(app_version::read_version_file(path), c.expected);
    const auto events = capture.events();
    // Valid content must log nothing at all.
    if (!c.level) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    // Each rejected file logs exactly one line, carrying the level, target and message the case
    // names.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, *c.level);
    EXPECT_EQ(events[0].target, "zorv_pellux_common::system_info");
    EXPECT_EQ(events[0].message, c.message);
  }
}

TEST(AppVersionTest, UnreadableFileIsWarnedWithPathAndError) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.path() + "/missing", "No such file or directory (os error 2)"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir.file("bad", "1.2.3\xc3"), "stream did not contain valid UTF-8"},
  };
  // Each case fails at a different stage: opening a missing path, reading a directory, and the
  // UTF-8 check on a file ending in a lone lead byte. All three share one warning.
  for (const auto& c : cases) {
    pellux_testing::LogCapture capture;
    EXPECT_EQ(app_version::read_version_file(c.path), "0.0.0-unknown");
    const auto lines = capture.with_message("Version file not found");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::Warn);
    // These paths are valid UTF-8, so the lossily decoded path field equals the path as given.
    EXPECT_EQ(lines[0].field("path"), c.path);
    EXPECT_EQ(lines[0].field("error"), c.error);
  }
}

TEST(DeviceArchTest, Arm64OnlyWhenTheProbeSaysExactlyOne) {
  struct Case {
    std::optional<std::int32_t> value;
    std::string expected;
  } cases[] = {
      {1, "arm64"},
      {std::nullopt, "x86_64"},  // the name does not exist, as on Intel
      {0, "x86_64"},
      {2, "x86_64"},
      {-1, "x86_64"},
  };
  for (const auto& c : cases) {
    // A fresh fake per case means `asked` shows only the name this probe requested.
    FakePlatform platform;
    platform.arm64 = c.value;
    EXPECT_EQ(device_arch::probe(platform), c.expected);
    EXPECT_EQ(platform.asked, "hw.optional.arm64");
  }
}

TEST(DeviceArchTest, ProcessValueIsProbedOnce) {
  const std::string& first = device_arch::ARCH();
  // The same address from both calls shows the string is cached, not rebuilt.
  EXPECT_EQ(&first, &device_arch::ARCH());
  // The cached value must still agree with a fresh probe of the real platform.
  EXPECT_EQ(first, device_arch::probe(platform::system_platform()));
}

TEST(SystemInfoTest, OsVersionFormatting) {
  struct Case {
    std::optional<std::string> raw;
    std::string expected;
  } cases[] = {
      {"14.5", "14.5.0"},      {"14.5.1", "14.5.1"}, {"12", "12.0.0"},
      {"14.05", "14.5.0"},     {"1.2.3.4", "1.2.3.4"}, {"bookworm/sid", "bookworm/sid"},
      {"14.", "14."},          {"", "Unknown"},       {std::nullopt, "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_info::format_os_version(c.raw), c.expected) << c.raw.value_or("<none>");
    FakePlatform platform;
    platform.version = c.raw;
    // Running each raw text through os_version with the fake shows that os_version only applies
    // format_os_version to the platform's text.
    EXPECT_EQ(system_info::os_version(platform), c.expected);
  }
}

TEST(SystemInfoTest, UsernameIsTheEffectiveUsersLoginName) {
  // Relies on the user database mapping uid 0 to root.
  EXPECT_EQ(system_info::username_for(0), "root");
  // An id the user database does not know.
  EXPECT_EQ(system_info::username_for(4'000'000'123u), "unknown");
  // Only root's name is known in advance, so the effective-user check runs only under that id.
  if (geteuid() == 0) {
    EXPECT_EQ(system_info::username(), "root");
  }
}

// The log-file header is written on writer threads that may still run while
// the process exits: the facts behind it must outlive static destruction.
TEST(SystemInfoTest, FactsOutliveStaticDestruction) {
  // The threadsafe style starts the death-test child by running the test binary again rather than
  // by forking a process that may hold threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::string os_before;
        // Registered before the facts' first use, so it runs after whatever
        // that use registers for the exit.
        std::atexit([] {
          // Each fact is used after static destructors have run. os_version must still equal the
          // value read before exit.
          const bool ok = parse_version::is_version("1.2.3") &&
                          !parse_version::is_version("1.2") &&
                          system_info::os_version() == os_before &&
                          (device_arch::ARCH() == "arm64" || device_arch::ARCH() == "x86_64");
          // _Exit skips the rest of exit processing, so this verdict becomes the exit code; 3
          // marks a failed check.
          std::_Exit(ok ? 0 : 3);
        });
        os_before = system_info::os_version();
        (void)parse_version::is_version("1.2.3");
        (void)device_arch::ARCH();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SystemInfoTest, BuildConstants) {
  // Only BUILD_ID is checked on every build; the platform and architecture strings are checked on
  // Linux x86_64 alone.
  EXPECT_EQ(system_info::BUILD_ID, "0.1.12721.0");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(system_info::PLATFORM, "linux");
  EXPECT_EQ(system_info::BUILD_ARCH, "x86_64");
#endif
}

}  // namespace
}  // namespace zorv_pellux_common
