/*
 * Tests run_interactive against a scripted FakePlatform, a RecordingConsole and a FakeClock, with
 * an uninstaller file laid out in a scratch directory so that the self-check examines actual
 * files. FakePlatform records each call as a text event, so tests compare the whole ordered event
 * list, the console lines and the clock waits. The fixture lays the uninstaller out again for each
 * case. Cases that need the install folder gone remove it from the on_execute or on_sleep hook,
 * which is how removal by the privileged run is simulated.
 */
#include "uninstaller/interactive_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <new>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "scratch_dir.h"
#include "uninstaller/test_fakes.h"

namespace ovra_client_vpn_uninstaller {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pellux_testing::ScratchDir;
using platform::AlertStyle;
using platform::AuthStatus;
using testing::FakeClock;
using testing::RecordingConsole;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers from a script and records, in order, what the run asked of it.
class FakePlatform final : public platform::Platform {
 public:
  bool main_thread = true;
  // Each alert takes the next response; once the queue is empty every alert answers with the first
  // button, so the default queue confirms and later alerts get OK.
  std::deque<int> responses{platform::kFirstButtonReturn};  // later alerts get "OK"
  AuthStatus create_status = 0;
  AuthStatus execute_status = 0;
  // Runs inside execute_with_privileges after the event is recorded, to remove the folder or throw
  // as a case needs.
  std::function<void()> on_execute;
  std::vector<pid_t> gui_pids;
  std::vector<std::string> events;
  ino_t executed_inode = 0;  // of the file handed to the privileged start

  bool is_main_thread() override { return main_thread; }
  void prepare_application() override { events.push_back("application"); }
  int run_alert(std::string_view title, std::string_view text, AlertStyle style,
                std::span<const std::string_view> buttons) override {
    // The event holds the style cast to int, the title, the text and the bracketed buttons, which
    // is the form the expected strings below match.
    std::string event = fmt::format("alert {}|{}|{}|", static_cast<int>(style), title, text);
    for (auto b : buttons) event += fmt::format("[{}]", b);
    events.push_back(event);
    if (responses.empty()) return platform::kFirstButtonReturn;
    const int r = responses.front();
    responses.pop_front();
    return r;
  }
  std::expected<std::unique_ptr<platform::Authorization>, AuthStatus> create_authorization(
      std::string_view right, std::uint32_t flags) override {
    events.push_back(fmt::format("authorize {} {}", right, flags));
    if (create_status != 0) return std::unexpected(create_status);
    return std::make_unique<FakeAuthorization>(*this);
  }
  std::string status_text(AuthStatus status) override { return fmt::format("status {}", status); }
  std::vector<pid_t> running_applications(std::string_view bundle_identifier) override {
    events.push_back(fmt::format("apps {}", bundle_identifier));
    return gui_pids;
  }

 private:
  class FakeAuthorization final : public platform::Authorization {
   public:
    explicit FakeAuthorization(FakePlatform& p) : p_(p) {}
    // Recording "free" on destruction lets tests see when the run released the authorization
    // relative to its alerts.
    ~FakeAuthorization() override { p_.events.push_back("free"); }
    AuthStatus execute_with_privileges(const platform::CheckedExecutable& program,
                                       const std::vector<std::string>& args) override {
      std::string event = "execute " + program.path;
      for (const auto& a : args) event += " " + a;
      p_.events.push_back(event);
      struct stat st {};
      // The inode of the handed descriptor lets a test show that the file started is the one stat
      // saw, not merely one at the same path.
      p_.executed_inode = ::fstat(program.file.get(), &st) == 0 ? st.st_ino : 0;
      if (p_.on_execute) p_.on_execute();
      return p_.execute_status;
    }

   private:
    FakePlatform& p_;
  };
};

// The number after "alert" is the style cast to int, so these strings also fix each alert's style.
const std::string kConfirm = "alert 0|Are you sure you want to uninstall Ovra VPN Client?||[Continue][Cancel]";
const std::string kSecurityAlert =
    "alert 2|Uninstall Failed|A security check on the uninstaller failed. Please contact your IT administrator.|[OK]";
const std::string kCompleteAlert = "alert 1|Uninstall Complete|Ovra VPN Client has been successfully uninstalled.|[OK]";
const std::string kMayHaveFailedAlert =
    "alert 0|Uninstall May Have Failed|The application directory still exists. Please try again or remove it "
    "manually.|[OK]";

class InteractiveRunTest : public ::testing::Test {
 protected:
  InteractiveRunTest() { install_uninstaller(); }

  // The installed uninstaller as the installation leaves it: root's, 0755;
  // anything left in its place is removed first.
  void install_uninstaller() {
    // Removing first lets a case that swapped a folder for a link, or removed the file, start
    // again from a fresh layout.
    fs::remove_all(where.install_dir);
    fs::create_directories(where.uninstaller_dir());
    std::ofstream(where.uninstaller_executable()) << "binary";
    // Every folder from the uninstaller's folder up to the scratch root gets 0755, so each case
    // changes exactly one property of a passing layout.
    for (auto dir = fs::path(where.uninstaller_dir()); dir != fs::path(scratch.path()); dir = dir.parent_path()) {
      chmod(dir.c_str(), 0755);
    }
    chmod(where.uninstaller_executable().c_str(), 0755);
  }

  // Uses the fixture's platform, console and clock; tests with several cases build their own per
  // case.
  int run() { return run_interactive(where, {desktop, console, clock}); }
  void remove_install_dir() { fs::remove_all(where.install_dir); }

  ScratchDir scratch{"pellux-interactive-run"};
  Locations where{.install_dir = scratch / "Ovra VPN Client", .daemon_plist = {}, .cli_link = {}};
  FakePlatform desktop;
  RecordingConsole console;
  FakeClock clock;
};

TEST_F(InteractiveRunTest, ConfirmedRunStartsTheInstalledCopyAndReportsTheRemoval) {
  // Folders above MacOS need not be 0755, only closed to writers but root.
  chmod((where.install_dir + "/Uninstall Ovra VPN Client.app").c_str(), 0711);
  // The stat is taken before the run so its inode can be compared with the one the fake start was
  // handed.
  struct stat checked {};
  ASSERT_EQ(stat(where.uninstaller_executable().c_str(), &checked), 0);
  desktop.on_execute = [&] { remove_install_dir(); };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(desktop.executed_inode, checked.st_ino);
  // "free" comes last: the authorization outlives the completion alert.
  EXPECT_THAT(desktop.events,
              ElementsAre("application", kConfirm, "authorize system.privilege.admin 19",
                          "apps com.tessaryovra.vexo.osx", "execute " + where.uninstaller_executable() + " --execute",
                          kCompleteAlert, "free"));
  EXPECT_THAT(console.lines, ElementsAre("DEBUG: Admin authorization obtained successfully",
                                         "DEBUG: GUI app not running"));
  EXPECT_THAT(clock.waits(), IsEmpty());  // no GUI to wait for, and the folder was gone at the first look
}

TEST_F(InteractiveRunTest, EarlyEndsHaveTheirLinesAlertsAndCodes) {
  struct Case {
    std::string name;
    std::function<void(FakePlatform&)> arrange;
    int code;
    std::vector<std::string> lines;
    std::vector<std::string> events;
  };
  const std::string exe = where.uninstaller_executable();
  // The main-thread check fails before prepare_application, so that case records no events at all.
  // Any response besides the first button, including 0, ends with code 0 before authorization is
  // asked.
  const Case cases[] = {
      {"not the main thread", [](FakePlatform& p) { p.main_thread = false; }, 1, {"ERROR: Must run on main thread"},
       {}},
      {"cancel", [](FakePlatform& p) { p.responses = {platform::kFirstButtonReturn + 1}; }, 0,
       {"DEBUG: User cancelled uninstall"}, {"application", kConfirm}},
      {"closed otherwise", [](FakePlatform& p) { p.responses = {0}; }, 0, {"DEBUG: User cancelled uninstall"},
       {"application", kConfirm}},
      {"authorisation refused", [](FakePlatform& p) { p.create_status = -60006; }, 1,
       {"WARN: Authorization failed: Failed to obtain authorization: status -60006"},
       {"application", kConfirm, "authorize system.privilege.admin 19",
        "alert 2|Uninstall Failed|Authorization failed: Failed to obtain authorization: status -60006|[OK]"}},
      {"privileged start failed", [](FakePlatform& p) { p.execute_status = -60031; }, 1,
       {"DEBUG: Admin authorization obtained successfully", "DEBUG: GUI app not running",
        "ERROR: Privileged execution failed: status -60031"},
       {"application", kConfirm, "authorize system.privilege.admin 19", "apps com.tessaryovra.vexo.osx",
        "execute " + exe + " --execute", "alert 2|Uninstall Failed|Privileged execution failed: status -60031|[OK]",
        "free"}},
      // The authorisation is released on the way out, before the alert.
      {"memory ran out in a step", [](FakePlatform& p) { p.on_execute = [] { throw std::bad_alloc(); }; }, 1,
       {"DEBUG: Admin authorization obtained successfully", "DEBUG: GUI app not running", "ERROR: Out of memory"},
       {"application", kConfirm, "authorize system.privilege.admin 19", "apps com.tessaryovra.vexo.osx",
        "execute " + exe + " --execute", "free", "alert 2|Uninstall Failed|Out of memory|[OK]"}},
  };
  // Each case gets a fresh FakePlatform and console but shares the fixture's clock and uninstaller
  // layout.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    RecordingConsole lines;
    c.arrange(p);
    EXPECT_EQ(run_interactive(where, {p, lines, clock}), c.code);
    EXPECT_EQ(lines.lines, c.lines);
    EXPECT_EQ(p.events, c.events);
    // None of these ends reaches the removal, so the installed executable is still there.
    EXPECT_TRUE(fs::exists(exe));
  }
}

TEST_F(InteractiveRunTest, SelfCheckFailuresStopAfterTheGuiAndNeverStartTheCopy) {
  const std::string dir = where.uninstaller_dir();
  const std::string exe = where.uninstaller_executable();
  const std::string bundle = where.install_dir + "/Uninstall Ovra VPN Client.app";
  const std::string contents = bundle + "/Contents";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string line;
  };
  // Each case breaks one property of the laid-out uninstaller. The expected line names the failing
  // path and, for modes, the octal mode seen and the one required; the install folder is held to
  // 701.
  const Case cases[] = {
      {"folder mode 775", [&] { chmod(dir.c_str(), 0775); },
       "ERROR: Untrusted uninstaller directory: " + dir + ": Directory has incorrect permissions: 775, expected 755"},
      {"folder mode 700", [&] { chmod(dir.c_str(), 0700); },
       "ERROR: Untrusted uninstaller directory: " + dir + ": Directory has incorrect permissions: 700, expected 755"},
      // Whoever may write to a folder above MacOS could swap what lies below.
      {"Contents not root's", [&] { ASSERT_EQ(chown(contents.c_str(), 501, 501), 0); },
       "ERROR: Untrusted uninstaller directory: " + contents + ": Directory must be owned by uid 0, got uid 501"},
      {"bundle writable by its group", [&] { chmod(bundle.c_str(), 0775); },
       "ERROR: Untrusted uninstaller directory: " + bundle + ": Directory has incorrect permissions: 775, expected 755"},
      {"install folder writable by others", [&] { chmod(where.install_dir.c_str(), 0703); },
       "ERROR: Untrusted uninstaller directory: " + where.install_dir +
           ": Directory has incorrect permissions: 703, expected 701"},
      {"folder a link",
       [&] {
         // The real folder moves aside and a link to it takes its name, so only the link itself
         // makes the check fail.
         fs::rename(dir, scratch / "moved");
         fs::create_directory_symlink(scratch / "moved", dir);
       },
       "ERROR: Untrusted uninstaller directory: Path is a symlink: " + dir},
      {"executable missing", [&] { fs::remove(exe); },
       "ERROR: Untrusted uninstaller binary: Path not found: " + exe},
      {"executable not root's", [&] { ASSERT_EQ(chown(exe.c_str(), 501, 501), 0); },
       "ERROR: Untrusted uninstaller binary: " + exe + ": File must be owned by uid 0, got uid 501"},
      {"executable a folder",
       [&] {
         // A folder with mode 0755 at the executable's path makes the file type, not owner or
         // mode, fail the check.
         fs::remove(exe);
         fs::create_directory(exe);
         chmod(exe.c_str(), 0755);
       },
       "ERROR: Untrusted uninstaller binary: " + exe + ": Expected file, got something else"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The moved folder of the link case is cleared first, since install_uninstaller only removes
    // the install folder.
    fs::remove_all(scratch / "moved");
    install_uninstaller();
    c.arrange();

    FakePlatform p;
    RecordingConsole lines;
    EXPECT_EQ(run_interactive(where, {p, lines, clock}), 1);
    EXPECT_THAT(lines.lines,
                ElementsAre("DEBUG: Admin authorization obtained successfully", "DEBUG: GUI app not running", c.line));
    // Every failure comes after the GUI lookup and before any execute event, and the authorization
    // is freed after the security alert.
    EXPECT_THAT(p.events, ElementsAre("application", kConfirm, "authorize system.privilege.admin 19",
                                      "apps com.tessaryovra.vexo.osx", kSecurityAlert, "free"));
  }
}

TEST_F(InteractiveRunTest, TheWatchEndsWhenTheFolderGoesOrAfterSixtyFiveSeconds) {
  struct Case {
    std::string name;
    std::optional<Clock::duration> removed_at;  // none: never
    bool loop_instead = false;                  // the folder becomes unexaminable instead
    int code;
    Clock::duration watched;
  };
  // watched is the clock time when the watch ended. A removal at 30 s is seen at the next look,
  // after 60 sleeps of 500 ms. A removal at 66 s never happens, because 130 sleeps reach the 65 s
  // limit first and the run returns 1.
  const Case cases[] = {
      {"removed after 30 s", 30s, false, 0, 30s},
      {"removed just before the limit", 64500ms, false, 0, 64500ms},
      // The removal finishing after the watch does not change the outcome.
      {"removed after 66 s", 66s, false, 1, 65s},
      {"never removed", std::nullopt, false, 1, 65s},
      // Only "not found" counts as removed.
      {"unexaminable", 10s, true, 1, 10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    RecordingConsole lines;
    FakeClock time;
    install_uninstaller();
    // The hook removes the folder only when elapsed() equals removed_at exactly; since every wait
    // is 500 ms, a removed_at off that grid would never match.
    time.on_sleep = [&] {
      if (!c.removed_at || time.elapsed() != *c.removed_at) return;
      remove_install_dir();
      // A link to itself makes stat fail with ELOOP, so the watch stops at 10 s. The outcome is
      // still the may-have-failed path, because only ENOENT counts as removed.
      if (c.loop_instead) fs::create_symlink(where.install_dir, where.install_dir);
    };
    EXPECT_EQ(run_interactive(where, {p, lines, time}), c.code);
    EXPECT_EQ(time.elapsed(), c.watched);
    // Every wait in this test is a watch interval; with no GUI pids there is no 2 s pause.
    for (const auto& [at, length] : time.waits()) EXPECT_EQ(length, 500ms);
    // The outcome alert is second to last, with "free" last.
    EXPECT_EQ(p.events[p.events.size() - 2], c.code == 0 ? kCompleteAlert : kMayHaveFailedAlert);
    if (c.code == 1) {
      EXPECT_EQ(lines.lines.back(),
                "WARN: App directory still exists after privileged uninstall: " + where.install_dir);
    }
  }
}

TEST_F(InteractiveRunTest, RunningGuiInstancesAreKilledThenTheRunPauses) {
  // A real process stands for the GUI; pids below 1 must never reach kill().
  const pid_t gui = pellux_testing::start_program("/bin/sleep", {"30"});
  ASSERT_GT(gui, 0);
  const pid_t vanished = 4194304 + 1;  // above the largest pid the kernel hands out
  // Of the four pids, only gui is killed, 0 and -1 are skipped, and the kill of the vanished one
  // fails; the run still succeeds.
  desktop.gui_pids = {gui, 0, -1, vanished};
  desktop.on_execute = [&] { remove_install_dir(); };

  EXPECT_EQ(run(), 0);
  int status = 0;
  // Reaping the child shows it died of SIGKILL instead of running its 30 s.
  ASSERT_EQ(waitpid(gui, &status, 0), gui);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_THAT(console.lines,
              ElementsAre("DEBUG: Admin authorization obtained successfully",
                          fmt::format("DEBUG: Sent SIGKILL to GUI app (pid {})", gui),
                          "DEBUG: Skipping GUI app instance with invalid pid (0)",
                          "DEBUG: Skipping GUI app instance with invalid pid (-1)",
                          fmt::format("WARN: Failed to SIGKILL GUI app (pid {}): No such process (os error 3)",
                                      vanished)));
  // Exactly one wait of 2 s, the pause after the kills, because the folder is gone before the
  // watch's first sleep.
  ASSERT_EQ(clock.waits().size(), 1u);
  EXPECT_EQ(clock.waits()[0].length, 2s);
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller
