/*
 * Tests the Linux platform layer with in-memory terminals and real processes. Alert tests type
 * through fmemopen and capture open_memstream output to check answers, the line limit and the
 * prompt layout. Authorisation tests expect a grant and a tool running as uid 0, so they need
 * root. The running-application test starts copies of /bin/sleep at several paths and expects only
 * the registered executable's processes.
 */
#include "uninstaller/platform/platform_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "scratch_dir.h"
#include "uninstaller/locations.h"

namespace ovra_client_vpn_uninstaller::platform {
namespace {

namespace fs = std::filesystem;
using pellux_testing::ScratchDir;

// Input and output of the terminal alerts, held in memory.
struct Terminal {
  explicit Terminal(const std::string& typed) : input(typed) {
    in = fmemopen(input.data(), input.size(), "r");
    // fmemopen gets no buffer for empty input, so /dev/null is read instead and the alert sees end
    // of input at once.
    if (input.empty()) in = fopen("/dev/null", "r");
    // open_memstream grows `written` as the alert writes; shown() flushes so buffer and size are
    // current.
    out = open_memstream(&written, &written_size);
  }
  ~Terminal() {
    fclose(in);
    fclose(out);
    free(written);
  }
  std::string shown() {
    fflush(out);
    return std::string(written, written_size);
  }
  std::string input;
  FILE* in = nullptr;
  FILE* out = nullptr;
  char* written = nullptr;
  size_t written_size = 0;
};

TEST(LinuxAlertTest, AnswersMapToButtonResponses) {
  constexpr std::array<std::string_view, 2> two{"Continue", "Cancel"};
  constexpr std::array<std::string_view, 1> one{"OK"};
  struct Case {
    std::string typed;
    std::span<const std::string_view> buttons;
    int response;
  };
  // Traced: 4094 spaces plus "1\n" is 4096 bytes, within the limit, so it trims to "1" and gives
  // 1000; one more space keeps 4097 bytes, above the limit, so 0. "\n" matches none of two buttons
  // but presses the only one. "CANCEL" with no line feed is read to end of input.
  const Case cases[] = {
      {"1\n", two, 1000},        {"2\n", two, 1001},    {" continue \n", two, 1000}, {"CANCEL", two, 1001},
      {"\n", two, 0},            {"", two, 0},          {"yes\n", two, 0},           {"3\n", two, 0},
      {"\n", one, 1000},         {"ok\n", one, 1000},   {"", one, 0},
      // A terminal's longest line, and one byte more: too long to be any answer.
      {std::string(4094, ' ') + "1\n", two, 1000}, {std::string(4095, ' ') + "1\n", two, 0},
      {"1" + std::string(5000, ' ') + "\n", two, 0},
  };
  for (const auto& c : cases) {
    Terminal t(c.typed);
    LinuxPlatform p(t.in, t.out, {});
    EXPECT_EQ(p.run_alert("Title", "", AlertStyle::Warning, c.buttons), c.response) << '"' << c.typed << '"';
  }
}

TEST(LinuxAlertTest, ALineTooLongForAnAnswerIsReadToItsEnd) {
  Terminal t(std::string(1u << 20, 'x') + "\n2\n");
  LinuxPlatform p(t.in, t.out, {});
  constexpr std::array<std::string_view, 2> two{"Continue", "Cancel"};
  // read_answer keeps 4097 bytes of the mebibyte line but consumes it to its line feed, so the
  // second alert reads "2".
  EXPECT_EQ(p.run_alert("First", "", AlertStyle::Warning, two), 0);
  EXPECT_EQ(p.run_alert("Second", "", AlertStyle::Warning, two), 1001);
}

TEST(LinuxAlertTest, ShowsTitleTextStyleAndButtons) {
  Terminal t("\n");
  LinuxPlatform p(t.in, t.out, {});
  constexpr std::array<std::string_view, 1> one{"OK"};
  p.run_alert("Uninstall Failed", "Something went wrong.", AlertStyle::Critical, one);
  // The last line feed is run_alert's own, since a memory stream is no terminal.
  EXPECT_EQ(t.shown(), "\n[critical] Uninstall Failed\nSomething went wrong.\nPress Enter for OK: \n");

  Terminal u("2\n");
  LinuxPlatform q(u.in, u.out, {});
  constexpr std::array<std::string_view, 2> two{"Continue", "Cancel"};
  q.run_alert("Are you sure?", "", AlertStyle::Warning, two);
  // With two buttons, each is listed by number, two spaces apart.
  EXPECT_EQ(u.shown(), "\n[warning] Are you sure?\n1) Continue  2) Cancel\nChoose 1-2: \n");
}

TEST(LinuxPlatformTest, MainThreadIsTheProcessThread) {
  LinuxPlatform p(stdin, stderr, {});
  EXPECT_TRUE(p.is_main_thread());
  bool other = true;
  // gettid differs from getpid on any thread but the first, so this one reports false.
  std::thread([&] { other = p.is_main_thread(); }).join();
  EXPECT_FALSE(other);
}

TEST(LinuxPlatformTest, StatusTexts) {
  LinuxPlatform p(stdin, stderr, {});
  EXPECT_EQ(p.status_text(kAuthorizationDenied), "administrator rights are required: start the uninstaller as root");
  // A positive status is taken as an errno value; a negative one other than the denial falls back
  // to its number.
  EXPECT_EQ(p.status_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(p.status_text(-60031), "error code -60031");
}

TEST(LinuxPlatformTest, AuthorisationNeedsAnEffectiveRootUser) {
  // "granted" needs an effective root user in the child, so this test needs root.
  const std::string as_root = pellux_testing::in_child(
      [] {
        LinuxPlatform p(stdin, stderr, {});
        return std::string(p.create_authorization(kAdminRight, kAuthorizationFlags) ? "granted" : "refused");
      },
      /*drop=*/false);
  EXPECT_EQ(as_root, "granted");
  // Any effective user but root gets kAuthorizationDenied.
  const std::string as_nobody = pellux_testing::as_nobody([] {
    LinuxPlatform p(stdin, stderr, {});
    auto auth = p.create_authorization(kAdminRight, kAuthorizationFlags);
    return auth ? std::string("granted") : std::to_string(auth.error());
  });
  EXPECT_EQ(as_nobody, std::to_string(kAuthorizationDenied));
}

TEST(LinuxPlatformTest, PrivilegedExecutionStartsTheToolWithItsArguments) {
  ScratchDir scratch{"pellux-privileged-start"};
  const std::string tool = scratch / "tool";
  const std::string record = scratch / "record";
  // Last: the shell's pid and its session id, equal when it leads a session.
  std::ofstream(tool) << "#!/bin/sh\necho \"$0|$*|$PATH|$(id -u)|$$|$(ps -o sid= -p $$ | tr -d ' ')\" > '" << record
                      << "'\n";
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);

  auto checked = [](const std::string& path) {
    return CheckedExecutable{path, zorv_pellux_common::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))};
  };
  // Opened before the swap, the descriptor keeps the first script's file.
  const CheckedExecutable program = checked(tool);
  // What runs is the file that was checked, not what the path names by now.
  const std::string swapped = scratch / "swapped";
  std::ofstream(swapped) << "#!/bin/sh\necho swapped > '" << record << "'\n";
  ASSERT_EQ(chmod(swapped.c_str(), 0755), 0);
  // rename replaces the path's entry only; "swapped" must never reach the record.
  ASSERT_EQ(rename(swapped.c_str(), tool.c_str()), 0);

  LinuxPlatform p(stdin, stderr, {});
  auto auth = p.create_authorization(kAdminRight, kAuthorizationFlags);
  ASSERT_TRUE(auth.has_value());
  ASSERT_EQ((*auth)->execute_with_privileges(program, {"--execute"}), 0);
  // The run keeps no handle; the test reaps the tool to know it has ended.
  int status = 0;
  ASSERT_GT(::wait(&status), 0);
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  // A script is handed to its interpreter as the descriptor's path.
  EXPECT_THAT(line, ::testing::MatchesRegex("/dev/fd/[0-9]+\\|--execute\\|/usr/bin:/bin:/usr/sbin:/sbin\\|0\\|.*"));
  // rfind finds the uid field "0" with its bars; the pid and session id follow it.
  const std::string ids = line.substr(line.rfind("|0|") + 3);
  const std::size_t bar = ids.find('|');
  ASSERT_NE(bar, std::string::npos) << line;
  // Equal ids mean the shell leads its own session, as OwnSession asks.
  EXPECT_EQ(ids.substr(0, bar), ids.substr(bar + 1)) << "not a session of its own: " << line;

  const std::string not_executable = scratch / "not-executable";
  std::ofstream(not_executable) << "data";
  ASSERT_EQ(chmod(not_executable.c_str(), 0644), 0);
  // A 0644 file fails to start, and its errno, EACCES, comes back as the status.
  EXPECT_EQ((*auth)->execute_with_privileges(checked(not_executable), {"--execute"}), EACCES);
}

TEST(LinuxPlatformTest, RunningApplicationsAreTheProcessesOfTheRegisteredExecutable) {
  ScratchDir scratch{"pellux-running-apps"};
  const std::string bundle = scratch / "Ovra VPN Client.app";
  const std::string exe = bundle + "/Contents/MacOS/Ovra VPN Client";
  // Other programs: a helper inside the same bundle (the agent), and one of
  // the same file name elsewhere.
  const std::string helper = bundle + "/Contents/Helpers/ovra-vpn-client-agent";
  const std::string elsewhere = scratch / "Ovra VPN Client.app.old/Contents/MacOS/Ovra VPN Client";
  for (const auto& program : {exe, helper, elsewhere}) {
    fs::create_directories(fs::path(program).parent_path());
    fs::copy_file("/bin/sleep", program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  }

  // Each sleeps 30 seconds, long enough for every check below.
  auto start = [](const std::string& program) { return pellux_testing::start_program(program, {"30"}); };
  const pid_t first = start(exe);
  const pid_t second = start(exe);
  const pid_t others[] = {start(helper), start(elsewhere)};

  LinuxPlatform p(stdin, stderr, {{std::string(kGuiBundleIdentifier), exe}});
  // pids_running gives pids ascending, hence min then max whatever the start order.
  const auto both = ::testing::ElementsAre(std::min(first, second), std::max(first, second));
  EXPECT_THAT(p.running_applications(kGuiBundleIdentifier), both);
  // An identifier with no registered bundle gives an empty list without scanning processes.
  EXPECT_TRUE(p.running_applications("com.example.other").empty());
  // A GUI whose program file was replaced or removed still runs.
  fs::remove(exe);
  // The processes outlive their removed file and must still be found by the registered path.
  EXPECT_THAT(p.running_applications(kGuiBundleIdentifier), both);

  // Reaping each killed process clears it from the process list, so none is left to match.
  for (pid_t pid : {first, second, others[0], others[1]}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(p.running_applications(kGuiBundleIdentifier).empty());
}

TEST(LinuxPlatformTest, TheGuiIsRegisteredAtItsInstalledBundle) {
  // The expected path pins both the install folder and the application name.
  EXPECT_THAT(LinuxPlatform::installed_bundles(),
              ::testing::ElementsAre(std::pair<std::string, std::string>(
                  "com.tessaryovra.vexo.osx",
                  "/Applications/Ovra VPN Client/Ovra VPN Client.app/Contents/MacOS/Ovra VPN Client")));
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller::platform
