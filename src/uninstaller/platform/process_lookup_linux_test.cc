/*
 * Starts copies of sleep under chosen names, then deletes, relinks or kills some of them. It
 * checks that the /proc look-up finds, and SIGTERM reaches, exactly the processes whose program
 * file name is the full name.
 */
#include "uninstaller/platform/process_lookup_linux.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "scratch_dir.h"

namespace ovra_client_vpn_uninstaller::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Every program here is a copy of sleep under a name of this test process's
// own, so that nothing else on the machine can match.
TEST(ProcProcessLookupTest, MatchesTheFullNameOfTheProgramNotTheShortName) {
  pellux_testing::ScratchDir scratch{"pellux-process-lookup"};
  const std::string name = fmt::format("pellux-lookup-{}-agent", ::getpid());
  const std::string same_short_name = fmt::format("pellux-lookup-{}", ::getpid());
  // Over 15 bytes, so the "same short name" case shares this name's short form and only the
  // program file name tells them apart.
  ASSERT_GT(name.size(), kShortNameLength);
  auto program = [&](const std::string& folder, const std::string& file) {
    fs::create_directories(scratch / folder);
    const std::string path = scratch / folder + "/" + file;
    fs::copy_file("/bin/sleep", path);
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path;
  };
  struct Process {
    std::string what;
    std::string path;
    bool matches;
    pid_t pid = -1;
  };
  Process table[] = {
      {"the name", program("a", name), true},
      {"the name, its file deleted", program("b", name), true},
      {"the same short name", program("c", same_short_name), false},
      {"the name, but the looking process itself", program("d", name), false},
      {"the name, but ended (a zombie)", program("e", name), false},
      // The kernel's mark of a removed file, but here part of a real name.
      {"the name and \" (deleted)\"", program("f", name + " (deleted)"), false},
      {"the name and \" (deleted)\", its file deleted", program("g", name + " (deleted)"), false},
      {"the name, removed but its file linked elsewhere", program("h", name), true},
  };
  for (auto& p : table) p.pid = pellux_testing::start_program(p.path, {"30"});
  // Removing a running program's file makes the kernel append " (deleted)" to its exe link.
  fs::remove(table[1].path);
  fs::remove(table[6].path);
  // The file stays under another name, so the marked path names nothing and the mark is dropped,
  // leaving a match.
  fs::create_hard_link(table[7].path, scratch / "h/another-name");
  fs::remove(table[7].path);
  ::kill(table[4].pid, SIGKILL);
  siginfo_t ended{};
  // WNOWAIT leaves the killed child unreaped: a zombie with no readable exe link.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(table[4].pid), &ended, WEXITED | WNOWAIT), 0);  // not reaped

  // table[3]'s process is passed as self, to show it is skipped though its program matches.
  ProcProcessLookup lookup(/*self=*/table[3].pid);
  std::vector<pid_t> expected{table[0].pid, table[1].pid, table[7].pid};
  // pids_named returns pids ascending, hence the sort.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lookup.pids_named(name), expected);
  EXPECT_EQ(status_text(lookup.find(name)), "exit status: 0");

  EXPECT_EQ(status_text(lookup.signal_all(name, SIGTERM)), "exit status: 0");
  for (auto& p : table) {
    SCOPED_TRACE(p.what);
    int status = 0;
    if (p.matches) {
      ASSERT_EQ(::waitpid(p.pid, &status, 0), p.pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
      EXPECT_EQ(::kill(p.pid, 0), 0);  // still there (the zombie too, until reaped)
      ::kill(p.pid, SIGKILL);
      ::waitpid(p.pid, &status, 0);
    }
  }
  // The matches are reaped, so nothing is left to find or signal.
  EXPECT_EQ(status_text(lookup.find(name)), "exit status: 1");
  EXPECT_EQ(status_text(lookup.signal_all(name, SIGKILL)), "exit status: 1");
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller::platform
