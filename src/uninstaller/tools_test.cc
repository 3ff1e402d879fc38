/*
 * Tests that ToolOutcome renders exit codes, signals and start failures as text, and that
 * SpawnToolRunner runs real programs. It checks that each tool gets a fixed environment, only the
 * standard three descriptors, the chosen output target and an empty signal mask.
 */
#include "uninstaller/tools.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace ovra_client_vpn_uninstaller {
namespace {

// A start failure renders as the system's message for the errno plus its number, so ENOENT gives
// "(os error 2)".
TEST(ToolOutcomeTest, StatusAndErrorTexts) {
  EXPECT_EQ(status_text(ToolOutcome::exited(1)), "exit status: 1");
  EXPECT_EQ(status_text(ToolOutcome::exited(113)), "exit status: 113");
  EXPECT_EQ(status_text(ToolOutcome::signalled(9)), "signal: 9");
  EXPECT_EQ(status_text(ToolOutcome::signalled(6, true)), "signal: 6 (core dumped)");
  EXPECT_EQ(error_text(ToolOutcome::failed_to_start(IoError::from_errno(ENOENT))), "No such file or directory (os error 2)");
}

// Each case is a shell command run as a tool; the table holds how it ends.
TEST(SpawnToolRunnerTest, OutcomesOfRealPrograms) {
  // Opened without O_CLOEXEC, so the tool inherits it unless the runner closes it; 0 to 2 are
  // taken, so its number is at least 3.
  const int leaked = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  ::setenv("PELLUX_CALLER_SECRET", "x", 1);
  const std::string fd = std::to_string(leaked);
  char target[256] = {};
  // readlink writes no terminator: the zeroed buffer and the size minus one keep the result a
  // valid string.
  ASSERT_GT(::readlink("/proc/self/fd/1", target, sizeof target - 1), 0);
  const std::string own_stdout = target;
  struct Case {
    std::string script;
    ToolOutput output;
    std::string expected;
  };
  const Case cases[] = {
      {"exit 0", ToolOutput::Shared, "exit status: 0"},
      {"exit 3", ToolOutput::Shared, "exit status: 3"},
      {"kill -9 $$", ToolOutput::Shared, "signal: 9"},
      // The environment is fixed and minimal, whatever the caller's holds.
      {"[ \"$PATH\" = /usr/bin:/bin:/usr/sbin:/sbin ] && [ -z \"${PELLUX_CALLER_SECRET+set}\" ]",
       ToolOutput::Shared, "exit status: 0"},
      // No descriptor beyond the standard three reaches the tool.
      {"[ ! -e /proc/self/fd/" + fd + " ]", ToolOutput::Shared, "exit status: 0"},
      {"[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ]", ToolOutput::Discarded, "exit status: 0"},
      {"[ \"$(readlink /proc/$$/fd/2)\" = /dev/null ]", ToolOutput::Discarded, "exit status: 0"},
      {"[ \"$(readlink /proc/$$/fd/1)\" = '" + own_stdout + "' ]", ToolOutput::Shared, "exit status: 0"},
  };
  SpawnToolRunner tools;
  for (const auto& c : cases) {
    // A failed case reports its script, so the message shows which rule broke.
    EXPECT_EQ(status_text(tools.run("/bin/sh", {"-c", c.script}, c.output)), c.expected) << c.script;
  }
  ::unsetenv("PELLUX_CALLER_SECRET");
  ::close(leaked);
}

TEST(SpawnToolRunnerTest, MissingToolFailsToStart) {
  SpawnToolRunner tools;
  // The missing path is caught before any exit status exists, so the outcome reports not started.
  const ToolOutcome out = tools.run("/nonexistent/launchctl", {"bootout"}, ToolOutput::Shared);
  EXPECT_FALSE(out.started());
  EXPECT_EQ(error_text(out), "No such file or directory (os error 2)");
}

TEST(SpawnToolRunnerTest, BlockedSignalsAreNotPassedOn) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t old;
  // A runner that passed the caller's mask on would leave SIGTERM blocked in grep, and the SigBlk
  // check would fail.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  SpawnToolRunner tools;
  // grep reads its own mask: no signal may stay blocked in the tool.
  EXPECT_EQ(status_text(tools.run("/bin/grep", {"-qE", "^SigBlk:\\s+0+$", "/proc/self/status"}, ToolOutput::Shared)),
            "exit status: 0");
  // Restores the mask so later tests in this thread get SIGTERM again.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller
