/*
 * Tests the fixed locations against literal paths, and tests the home-based and lock paths under a
 * controlled environment. ScopedHome sets or unsets HOME for one scope and puts back the earlier
 * value in its destructor. That lets each loop iteration see its own HOME. The lock tests build a
 * real directory and a symbolic link to it under the temp directory, to show that canonicalisation
 * follows links. They also probe a missing directory to check the error's message and kind.
 */
#include "common/base/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zorv_pellux_common::paths {
namespace {

// Sets HOME (or unsets it) for one test and restores it afterwards.
class ScopedHome {
 public:
  explicit ScopedHome(std::optional<std::string> value) {
    // The old value is copied into old_ before setenv may replace the string that getenv pointed
    // at.
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) {
      setenv("HOME", value->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    // A HOME that was unset before the test is unset again, not set to empty.
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(PathsTest, FixedLocationsMatchTheInstallation) {
  const std::string bundle = "/Applications/Ovra VPN Client/Ovra VPN Client.app";
  struct Case {
    std::string actual;
    std::string expected;
  } cases[] = {
      {app_name_no_spaces(), "OvraVPNClient"},
      {app_install_dir(), "/Applications/Ovra VPN Client"},
      {app_helpers_path(), bundle + "/Contents/Helpers"},
      {app_resources_path(), bundle + "/Contents/Resources"},
      {version_file_path(), bundle + "/Contents/Resources/app_version"},
      {third_party_licenses_path(), bundle + "/Contents/Resources/THIRD-PARTY-LICENSES.txt"},
      {daemon_address(),
       "/Library/Application Support/OvraVPNClient/runtime/com.ovra.vpn-client.daemon.sock"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // The 15-character name minus its two spaces leaves 13.
  EXPECT_EQ(app_name_no_spaces().size(), 13u);
}

TEST(PathsTest, UserLogPathFollowsHome) {
  struct Case {
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"/tmp/x", "/tmp/x/.config/OvraVPNClient/logs"},
      {"/Users/alice/", "/Users/alice//.config/OvraVPNClient/logs"},
      {"/var/root", "/var/root/.config/OvraVPNClient/logs"},
      // Invalid UTF-8 in HOME is shown with the replacement character.
      {"/tmp/\xff", "/tmp/\xEF\xBF\xBD/.config/OvraVPNClient/logs"},
  };
  // Each iteration's ScopedHome is destroyed before the next one starts, so cases do not leak HOME
  // into each other. A trailing slash in HOME is kept as is, which yields a double slash.
  for (const auto& c : cases) {
    ScopedHome home(c.home);
    auto path = user_log_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, c.expected);
  }
}

TEST(PathsTest, EmptyOrMissingHomeFallsBackToUserDatabase) {
  std::string from_db;
  {
    // With HOME unset, the path comes from the user database; the empty-HOME case below must match
    // it exactly.
    ScopedHome home(std::nullopt);
    auto path = user_log_path();
    ASSERT_TRUE(path.has_value());
    from_db = *path;
  }
  ScopedHome home(std::string(""));
  auto path = user_log_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, from_db);
  EXPECT_TRUE(from_db.ends_with("/.config/OvraVPNClient/logs"));
  // Shows the empty HOME was not used as a prefix.
  EXPECT_FALSE(from_db.starts_with("/.config"));
}

TEST(PathsTest, AgentLockPathIsCanonicalAndPerUser) {
  const std::string uid = std::to_string(getuid());
  auto path = agent_lock_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  const std::string canonical = std::filesystem::canonical("/var/tmp").string();
  EXPECT_EQ(*path, canonical + "/com.ovra.vpn-client." + uid + ".agent.lock");

  // Through a link, the canonical directory is used.
  const auto dir = std::filesystem::temp_directory_path() / ("paths_test_" + std::to_string(getpid()));
  // The process id in the directory name keeps separate runs apart. The link points at real, so
  // the result must name real's canonical path.
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  auto via_link = agent_lock_path_in((dir / "link").string());
  ASSERT_TRUE(via_link.has_value());
  EXPECT_EQ(*via_link, std::filesystem::canonical(dir / "real").string() + "/com.ovra.vpn-client." +
                           uid + ".agent.lock");
  std::filesystem::remove_all(dir);
}

TEST(PathsTest, AgentLockPathReportsCanonicalisationFailure) {
  auto path = agent_lock_path_in("/nonexistent-pellux-dir");
  ASSERT_FALSE(path.has_value());
  // The message is "Failed to canonicalize ", the given path, ": " and the system error text.
  // ENOENT (2) maps to the NotFound kind.
  EXPECT_EQ(to_string(path.error()),
            "Failed to canonicalize /nonexistent-pellux-dir: No such file or directory (os error 2)");
  EXPECT_EQ(path.error().kind, IoErrorKind::NotFound);
}

}  // namespace
}  // namespace zorv_pellux_common::paths
