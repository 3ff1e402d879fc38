// The process-wide facts, read from the installed bundle's fixed locations.
// These run only inside the test sandbox (see CMakeLists.txt), where the
// bundle's locations start empty; elsewhere they skip without touching them.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/locale.h"
#include "common/base/paths.h"
#include "common/base/system_info.h"
#include "log_capture.h"
#include "sandbox.h"
#include "fixture_file.h"

namespace zorv_pellux_common {
namespace {

namespace fs = std::filesystem;

TEST(SandboxedFacts, VersionIsReadOnceFromTheBundle) {
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "runs inside tests/sandbox/run only";
  const std::string path = paths::version_file_path();
  ASSERT_FALSE(fs::exists(path));

  pellux_testing::LogCapture capture;
  EXPECT_EQ(app_version::VERSION(), "0.0.0-unknown");
  const auto warned = capture.with_message("Version file not found");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("path"), path);

  // Created later in the same process: not seen, and not read again.
  fs::create_directories(fs::path(path).parent_path());
  pellux_testing::write_fixture(path, "2.3.4\n");
  capture.clear();
  EXPECT_EQ(app_version::VERSION(), "0.0.0-unknown");
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(app_version::read_version_file(path), "2.3.4");
  fs::remove_all("/Applications/Ovra VPN Client");
}

// The log-file header may be written on a writer thread while the process
// exits; the version must still be readable then.
TEST(SandboxedFacts, VersionOutlivesStaticDestruction) {
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "runs inside tests/sandbox/run only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Long enough to live on the heap, so a freed text shows.
        static constexpr const char* kVersion = "1234567890.1234567890.1234567890";
        // Registered before the version's first use, so it runs after
        // whatever that use registers for the exit.
        std::atexit([] { std::_Exit(app_version::VERSION() == kVersion ? 0 : 3); });
        const std::string path = paths::version_file_path();
        fs::create_directories(fs::path(path).parent_path());
        pellux_testing::write_fixture(path, std::string(kVersion) + "\n");
        const bool read = app_version::VERSION() == kVersion;
        fs::remove_all("/Applications/Ovra VPN Client");
        std::exit(read ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SandboxedFacts, LocaleInstanceUsesTheBundleCatalogue) {
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "runs inside tests/sandbox/run only";
  const std::string dir = locale::catalogue_dir();
  EXPECT_EQ(dir, paths::app_resources_path() + "/locales");
  fs::create_directories(dir);
  pellux_testing::write_fixture(dir + "/content_en.json", R"({"MSG_A": {"text": "Alpha"}})");
  pellux_testing::write_fixture(dir + "/content_de.json", R"({"MSG_A": {"text": "Alfa"}})");

  EXPECT_EQ(locale::INSTANCE().get(), nullptr);
  locale::init_locale("de_DE.UTF-8");
  setenv("LANG", "en_US.UTF-8", 1);
  locale::init_locale("en");  // too late: the first initialisation stays
  EXPECT_EQ(locale::instance().locale, "de");
  EXPECT_EQ(locale::instance().get("MSG_A"), "Alfa");
  fs::remove_all("/Applications/Ovra VPN Client");
}

}  // namespace
}  // namespace zorv_pellux_common
