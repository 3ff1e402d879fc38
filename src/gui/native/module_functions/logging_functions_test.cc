// logMessage's levels, and initGuiLogging in a child process that may set up
// logging once.
#include "gui/native/module_functions/logging_functions.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/logging/setup.h"
#include "fixture_file.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace ovra_client_vpn_gui_native {
namespace {

using zorv_pellux_common::logging::Level;

// The level is matched exactly, so near misses such as upper case, a trailing space, "warning" or
// the empty text all fall back to Info.
TEST(LogMessage, ExactLevelNamesChooseTheLevelAnythingElseIsInfo) {
  const std::pair<const char*, Level> cases[] = {
      {"error", Level::Error}, {"warn", Level::Warn},   {"info", Level::Info},  {"debug", Level::Debug},
      {"ERROR", Level::Info},  {"WARN", Level::Info},   {"trace", Level::Info}, {"", Level::Info},
      {"warn ", Level::Info},  {"warning", Level::Info},
  };
  for (const auto& [name, level] : cases) {
    SCOPED_TRACE(name);
    // A fresh capture per case, so the size check of one counts only this call's event.
    pellux_testing::LogCapture logs;
    // "{}" as the message shows it is written literally; used as a format template it would change
    // or fail.
    log_message(name, "{}");
    const auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, level);
    EXPECT_EQ(events[0].target, "ovra_client_vpn_gui_native");
    EXPECT_EQ(events[0].message, "{}");  // never a format template
  }
}

TEST(InitGuiLogging, WritesTheUsersLogFileAndASecondSetUpOnlyWarns) {
  pellux_testing::ScratchDir dir("gui-logging");
  const std::string home = dir / "home";
  std::filesystem::create_directory(home);
  // The home goes to nobody so the child, which drops to nobody, can create its log directory and
  // the stderr file there.
  ASSERT_EQ(::chown(home.c_str(), pellux_testing::nobody_uid(), pellux_testing::nobody_gid()), 0);
  const std::string err_file = home + "/stderr.txt";

  // As nobody: root's logs would go to the system log directory.
  const std::string outcome = pellux_testing::in_child(
      [&] {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("PELLUX_LOG");
        // Standard error is sent to a file so the second set-up's warning can be compared word for
        // word at the end.
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || ::dup2(err, 2) < 0) return std::string("cannot redirect stderr");
        init_gui_logging("ovra_vpn_client_gui_test");
        log_message("warn", "first {} line");
        // With PELLUX_LOG unset, the set-up's filter drops debug lines; the check further down
        // shows this one never reaches the file.
        log_message("debug", "filtered out");
        // A second set-up with another prefix must only warn; the files check below proves it
        // opened no file of its own.
        init_gui_logging("ovra_vpn_client_gui_again");
        log_message("info", "still logging");
        // Waits up to ten seconds for the writers, so every line is in the file before the child
        // ends and the parent reads it.
        zorv_pellux_common::logging::flush_for(std::chrono::seconds(10));
        return std::string("went on");
      },
      /*drop=*/true);
  EXPECT_EQ(outcome, "went on");

  const std::string log_dir = home + "/.config/OvraVPNClient/logs";
  std::string lines;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    ++files;
    EXPECT_EQ(entry.path().filename().string().rfind("ovra_vpn_client_gui_test", 0), 0u) << entry.path();
    lines += pellux_testing::read_file(entry.path());
  }
  // One file, named with the first prefix, shows the second set-up did nothing but warn.
  EXPECT_EQ(files, 1);
  EXPECT_NE(lines.find(" WARN main ThreadId(01) first {} line\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("still logging"), std::string::npos);
  EXPECT_EQ(lines.find("filtered out"), std::string::npos);

  // The whole of standard error is this one line, so the first set-up wrote no warning.
  EXPECT_EQ(pellux_testing::read_file(err_file), "WARNING: Logging has already been set up in this process\n");
}

}  // namespace
}  // namespace ovra_client_vpn_gui_native
