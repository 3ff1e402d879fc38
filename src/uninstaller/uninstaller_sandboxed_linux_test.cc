// The uninstaller program at the product's fixed locations, inside the test
// sandbox and a process namespace of its own, with stub tools at the
// absolute paths it runs: each stub records its command line, does what the
// test gave it to do and ends with the code the test chose for it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "directory_trees.h"
#include "fixture_file.h"
#include "memory_use.h"
#include "sandbox.h"
#include "common/base/fd_io.h"
#include "uninstaller/interactive_run.h"
#include "uninstaller/locations.h"
#include "uninstaller/platform/platform_linux.h"
#include "uninstaller/test_fakes.h"

namespace ovra_client_vpn_uninstaller {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using pellux_testing::read_file;

constexpr decltype(statfs::f_type) kOverlayMagic = 0x794c7630;
constexpr decltype(statfs::f_type) kTmpfsMagic = 0x01021994;
const std::string kStubDir = "/var/tmp/uninstaller-stubs";
const std::string kStdin = kStubDir + "/stdin";
const std::string kStdout = kStubDir + "/stdout";
const std::string kStderr = kStubDir + "/stderr";
const std::string kInstall = "/Applications/Ovra VPN Client";
const std::string kGuiExe = kInstall + "/Ovra VPN Client.app/Contents/MacOS/Ovra VPN Client";
const std::string kAgentExe = kInstall + "/Ovra VPN Client.app/Contents/Helpers/ovra-vpn-client-agent";
const std::string kCliTool = kInstall + "/Ovra VPN Client.app/Contents/MacOS/ovra-vpn-client";
const std::string kDaemonExe = "/Library/PrivilegedHelperTools/ovra-client-vpn-daemon";
const std::string kOtherUninstaller = "/opt/other/ovra-client-vpn-uninstaller";
const std::string kResources = kInstall + "/Ovra VPN Client.app/Contents/Resources";
const std::string kUninstallerDir = kInstall + "/Uninstall Ovra VPN Client.app/Contents/MacOS";
const std::string kInstalledUninstaller = kUninstallerDir + "/ovra-client-vpn-uninstaller";
const std::string kPlist = "/Library/LaunchDaemons/com.tessaryovra.vexo.osx.core.plist";
const std::string kCliLink = "/usr/local/bin/ovra-vpn-client";
const std::string kOutside = "/opt/outside";

const std::string kBootout = "/bin/launchctl bootout system/com.tessaryovra.vexo.osx.core";
const std::string kForget = "/usr/sbin/pkgutil --forget com.tessary.ovravpnclient";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

struct Ended {
  int code = -1;
  std::string err;
  std::string out;
};

class SandboxedUninstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "runs inside tests/sandbox/run";
    // The stubs replace system tools: only ever inside the sandbox, whose
    // overlay holds /usr/bin and whose fresh tmpfs holds /Applications.
    struct statfs tools {}, apps {};
    ASSERT_EQ(statfs("/usr/bin", &tools), 0);
    ASSERT_EQ(tools.f_type, kOverlayMagic) << "/usr/bin is not the sandbox's overlay";
    ASSERT_EQ(statfs("/Applications", &apps), 0) << "no /Applications: not in the sandbox";
    ASSERT_EQ(apps.f_type, kTmpfsMagic) << "/Applications is not the sandbox's tmpfs";
    // The removal run stops processes by name, as root.
    ASSERT_EQ(getpid(), 1) << "not the first process of a process namespace of its own";
    const char* program = std::getenv("PELLUX_UNINSTALLER");
    ASSERT_NE(program, nullptr);
    program_ = program;
    // Orphans of the runs (the privileged run started by the interactive
    // one) come back to this process, which waits for them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    umask(022);
    for (const auto& dir : {"/Applications", "/Library", "/opt", "/usr/local/bin", kStubDir.c_str()}) {
      fs::create_directories(dir);
      for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    }
    write_stubs();
  }

  // Every tool ends with 0 unless set_exit(); set_action() gives it a shell
  // command to run first.
  void write_stubs() {
    for (const std::string tool : {"/bin/launchctl", "/usr/sbin/pkgutil"}) {
      const std::string name = fs::path(tool).filename();
      const std::string settings = kStubDir + "/" + name;
      fs::remove(tool);
      std::ofstream(tool) << "#!/bin/sh\n"
                          << "echo \"$0 $*\" >> " << kStubDir << "/calls\n"
                          << "[ -f " << settings << ".action ] && . " << settings << ".action\n"
                          << "[ -f " << settings << " ] && exit $(cat " << settings << ")\n"
                          << "exit 0\n";
      ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    }
  }
  static void set_exit(const std::string& tool, int code) { std::ofstream(kStubDir + "/" + tool) << code; }
  static void set_action(const std::string& tool, const std::string& command) {
    std::ofstream(kStubDir + "/" + tool + ".action") << command << "\n";
  }
  static std::vector<std::string> calls() { return lines_of(read_file(kStubDir + "/calls")); }

  static void make_root_dir(const std::string& dir) {
    fs::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  }

  // The product as the installer leaves it, with a link inside the install
  // folder to a folder outside it.
  void install_product() {
    make_root_dir(kUninstallerDir);
    make_root_dir(fs::path(kGuiExe).parent_path());
    make_root_dir(kResources);
    for (auto dir : {kInstall, kInstall + "/Uninstall Ovra VPN Client.app",
                     kInstall + "/Uninstall Ovra VPN Client.app/Contents"}) {
      ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    fs::copy_file(program_, kInstalledUninstaller);
    ASSERT_EQ(chmod(kInstalledUninstaller.c_str(), 0755), 0);
    for (const auto& program : {kGuiExe, kAgentExe, kCliTool}) {
      fs::create_directories(fs::path(program).parent_path());
      fs::copy_file("/bin/sleep", program);
      ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    fs::create_directories(kOutside);
    std::ofstream(kOutside + "/keep") << "keep";
    fs::create_directory_symlink(kOutside, kResources + "/shared");
    fs::create_directories("/Library/LaunchDaemons");
    std::ofstream(kPlist) << "<plist/>";
    fs::create_symlink(kGuiExe, kCliLink);
  }

  // Starts the program with `args` (argv[0] first) and `typed` on its
  // standard input, or with the descriptor `input` as its standard input.
  // With `sigchld_ignored` the program starts with SIGCHLD ignored, as a
  // parent that ignores it leaves it across exec.
  pid_t start_program(std::vector<std::string> args, const std::string& typed = "", bool sigchld_ignored = false,
                      int input = -1) {
    std::ofstream(kStdin) << typed;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (sigchld_ignored) {
      // posix_spawn can reset signals but not ignore one: fork, then only
      // async-signal-safe calls before exec.
      pid = fork();
      if (pid == 0) {
        const int fds[] = {open(kStdin.c_str(), O_RDONLY),
                           open(kStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                           open(kStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
        for (int target = 0; target < 3; ++target) {
          if (fds[target] < 0 || dup2(fds[target], target) < 0) _exit(126);
        }
        signal(SIGCHLD, SIG_IGN);
        execve(program_.c_str(), argv.data(), environ);
        _exit(127);
      }
      EXPECT_GT(pid, 0);
    } else {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, 0);
      } else {
        posix_spawn_file_actions_addopen(&actions, 0, kStdin.c_str(), O_RDONLY, 0);
      }
      posix_spawn_file_actions_addopen(&actions, 1, kStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&actions, 2, kStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      EXPECT_EQ(posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ), 0);
      posix_spawn_file_actions_destroy(&actions);
    }
    return pid;
  }

  // Waits for the program started as `pid`, then for every process left
  // behind (the privileged run started by the interactive one comes back to
  // this process), and gives what the program ended with and wrote.
  Ended finish(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return ended_with(status);
  }
  Ended ended_with(int status) {
    Ended ended;
    ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    ended.err = read_file(kStderr);
    ended.out = read_file(kStdout);
    return ended;
  }

  Ended run(std::vector<std::string> args, const std::string& typed = "", bool sigchld_ignored = false) {
    return finish(start_program(std::move(args), typed, sigchld_ignored));
  }

  // Starts `program` (a copy of sleep) as `user`, ignoring SIGTERM when
  // asked; returns once it runs that program.
  static pid_t start(const std::string& program, uid_t user = 0, bool ignores_sigterm = false) {
    int exec_done[2];
    EXPECT_EQ(pipe2(exec_done, O_CLOEXEC), 0);
    const gid_t group = user == 0 ? 0 : pellux_testing::nobody_gid();
    const pid_t pid = fork();
    if (pid == 0) {
      if (ignores_sigterm) signal(SIGTERM, SIG_IGN);
      if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)) _exit(126);
      char arg[] = "60";
      char* argv[] = {const_cast<char*>(program.c_str()), arg, nullptr};
      execv(program.c_str(), argv);
      _exit(127);
    }
    close(exec_done[1]);
    char byte;
    EXPECT_EQ(read(exec_done[0], &byte, 1), 0);  // closed by the exec
    close(exec_done[0]);
    EXPECT_GT(pid, 0);
    return pid;
  }

  // The removal run given `room` bytes of address space beyond what it uses
  // once it has started: the limit is set while it waits for launchctl.
  Ended run_removal_with_memory_room(std::size_t room) {
    const std::string gate = kStubDir + "/gate";
    EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
    set_action("launchctl", "read go < " + gate);
    const pid_t pid = start_program({program_, "--execute"});
    // The gate opens for writing once launchctl has it open for reading.
    int open_gate = -1;
    EXPECT_TRUE(pellux_testing::eventually(
        [&] { return (open_gate = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
        << "launchctl never ran";
    EXPECT_TRUE(pellux_testing::limit_address_space_growth(room, pid));
    if (open_gate >= 0) {
      EXPECT_EQ(write(open_gate, "\n", 1), 1);
      close(open_gate);
    }
    return finish(pid);
  }

  std::string program_;
};

TEST_F(SandboxedUninstaller, ExecuteOnAnEmptySystemWarnsAndSucceeds) {
  set_exit("launchctl", 113);
  set_exit("pkgutil", 1);
  const Ended e = run({program_, "--execute"});
  EXPECT_EQ(e.code, 0);
  EXPECT_THAT(lines_of(e.err),
              ElementsAre("INFO: Starting uninstall of Ovra VPN Client",
                          "WARN: launchctl bootout exited with exit status: 113 (daemon may not be loaded)",
                          "WARN: Refusing to remove path that failed validation: " + kPlist +
                              ": Path not found: " + kPlist,
                          "DEBUG: ovra-vpn-client-agent not running",
                          "WARN: pkgutil --forget com.tessary.ovravpnclient exited with exit status: 1",
                          "INFO: Ovra VPN Client successfully uninstalled"));
  EXPECT_THAT(e.out, IsEmpty());
  EXPECT_THAT(calls(), ElementsAre(kBootout, kForget));
}

TEST_F(SandboxedUninstaller, ExecuteRemovesTheInstallationButNotWhatItsLinksPointAt) {
  install_product();
  const Ended e = run({program_, "--execute"});
  EXPECT_EQ(e.code, 0);
  EXPECT_THAT(lines_of(e.err),
              ElementsAre("INFO: Starting uninstall of Ovra VPN Client", "DEBUG: Daemon stopped",
                          "DEBUG: ovra-vpn-client-agent not running", "DEBUG: Package receipt forgotten",
                          "INFO: Ovra VPN Client successfully uninstalled"));
  EXPECT_THAT(calls(), ElementsAre(kBootout, kForget));
  for (const auto& gone : {kInstall, kPlist, kCliLink}) EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  EXPECT_EQ(read_file(kOutside + "/keep"), "keep");
}

// The product's names are longer than the 15 bytes of a process's short
// name, which the command-line tool shares with the agent and every
// uninstaller with the daemon.
TEST_F(SandboxedUninstaller, ExecuteStopsTheDaemonAndTheAgentsAndNoOtherProcess) {
  install_product();
  fs::create_directories(fs::path(kDaemonExe).parent_path());
  fs::create_directories(fs::path(kOtherUninstaller).parent_path());
  for (const auto& program : {kDaemonExe, kOtherUninstaller}) fs::copy_file("/bin/sleep", program);
  struct Process {
    std::string what;
    std::string program;
    uid_t user;
    bool ignores_sigterm;
    bool stopped;
    pid_t pid = -1;
  };
  Process table[] = {
      {"daemon", kDaemonExe, 0, false, true},
      {"agent of root", kAgentExe, 0, false, true},
      {"agent of nobody, ignoring SIGTERM", kAgentExe, pellux_testing::nobody_uid(), true, true},
      {"command-line tool", kCliTool, 0, false, false},
      {"another uninstaller", kOtherUninstaller, 0, false, false},
  };
  for (auto& p : table) p.pid = start(p.program, p.user, p.ignores_sigterm);
  // The job's bootout ends the daemon, as launchd would.
  set_action("launchctl", fmt::format("kill {}", table[0].pid));

  const pid_t uninstaller = start_program({program_, "--execute"});
  int run_status = 0;
  ASSERT_EQ(waitpid(uninstaller, &run_status, 0), uninstaller);
  for (auto& p : table) {
    int status = 0;
    SCOPED_TRACE(p.what);
    if (p.stopped) {
      // Signalled before the run ended; a process takes a moment to die.
      const int handle = static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0));
      ASSERT_GE(handle, 0);
      pollfd ended{handle, POLLIN, 0};
      EXPECT_EQ(poll(&ended, 1, 10'000), 1);
      close(handle);
      ASSERT_EQ(waitpid(p.pid, &status, WNOHANG), p.pid);
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
    } else {
      EXPECT_EQ(waitpid(p.pid, &status, WNOHANG), 0) << "ended with " << status;
      kill(p.pid, SIGKILL);
    }
  }
  const Ended e = ended_with(run_status);
  EXPECT_EQ(e.code, 0);
  EXPECT_THAT(lines_of(e.err),
              ElementsAre("INFO: Starting uninstall of Ovra VPN Client", "DEBUG: Daemon stopped",
                          "DEBUG: Sent SIGTERM to ovra-vpn-client-agent",
                          "WARN: Timed out waiting for ovra-vpn-client-agent to exit",
                          "WARN: Force-killed ovra-vpn-client-agent after graceful stop timed out",
                          "DEBUG: Package receipt forgotten", "INFO: Ovra VPN Client successfully uninstalled"));
  EXPECT_FALSE(fs::exists(kInstall));
}

TEST_F(SandboxedUninstaller, ExecuteStartedWithSigchldIgnoredStillSeesHowEachToolEnded) {
  set_exit("launchctl", 113);
  const Ended normal = run({program_, "--execute"});
  const auto normal_calls = calls();
  fs::remove(kStubDir + "/calls");
  const Ended ignored = run({program_, "--execute"}, "", /*sigchld_ignored=*/true);
  EXPECT_EQ(ignored.code, 0);
  EXPECT_EQ(ignored.err, normal.err);
  EXPECT_THAT(ignored.err, HasSubstr("exited with exit status: 113 (daemon may not be loaded)"));
  EXPECT_EQ(calls(), normal_calls);
}

TEST_F(SandboxedUninstaller, ExecuteWhoseStandardErrorNobodyReadsStillRemovesEverything) {
  install_product();
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  close(err_pipe[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::string arg0 = program_, arg1 = "--execute";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(kInstall));
  EXPECT_THAT(calls(), ElementsAre(kBootout, kForget));
}

TEST_F(SandboxedUninstaller, InstallFolderThatIsALinkIsRefusedBeforeTheAgentsAreStopped) {
  install_product();
  fs::rename(kInstall, "/Applications/real-install");
  fs::create_directory_symlink("/Applications/real-install", kInstall);
  const Ended e = run({program_, "--execute"});
  EXPECT_EQ(e.code, 1);
  ASSERT_FALSE(lines_of(e.err).empty());
  EXPECT_EQ(lines_of(e.err).back(),
            "ERROR: app_dir path validation failed: " + kInstall + ": Path is a symlink: " + kInstall);
  EXPECT_THAT(calls(), ElementsAre(kBootout));
  EXPECT_TRUE(fs::exists("/Applications/real-install/Uninstall Ovra VPN Client.app/Contents/MacOS/ovra-client-vpn-uninstaller"));
}

TEST_F(SandboxedUninstaller, OnlyAnExactExecuteArgumentSelectsTheRemovalRun) {
  struct Case {
    std::vector<std::string> args;
    bool removal;
  };
  const Case cases[] = {
      {{program_, "--execute"}, true},
      {{program_, "first", "--execute", "last"}, true},
      {{"--execute"}, true},  // the program path counts as an argument too
      {{program_}, false},
      {{program_, "--Execute"}, false},
      {{program_, "--executeX"}, false},
      {{program_, "-execute"}, false},
      {{program_, std::string("--execute\xff", 10)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    fs::remove(kStubDir + "/calls");
    const Ended e = run(c.args);  // nothing typed: the confirmation is closed unanswered
    EXPECT_EQ(e.code, 0);
    const auto lines = lines_of(e.err);
    ASSERT_FALSE(lines.empty());
    if (c.removal) {
      EXPECT_EQ(lines.front(), "INFO: Starting uninstall of Ovra VPN Client");
      EXPECT_THAT(e.err, ::testing::Not(HasSubstr("Are you sure")));
    } else {
      EXPECT_THAT(e.err, HasSubstr("Are you sure you want to uninstall Ovra VPN Client?"));
      EXPECT_EQ(lines.back(), "DEBUG: User cancelled uninstall");
      EXPECT_THAT(calls(), IsEmpty());
    }
  }
}

// Memory is limited once the run has started, as `ulimit -v` would: a wide
// install folder costs the removal no more than a few names at a time, and
// one too deep for the memory left ends the run with the removal's failure,
// not an abort.
TEST_F(SandboxedUninstaller, ExecuteUnderAMemoryLimitRemovesAWideFolderAndReportsOneTooDeep) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's reservations do not fit under an address-space limit";
#endif
  constexpr std::size_t kRoom = 2u << 20;
  struct Case {
    std::string shape;
    std::function<bool()> make;
    int code;
    std::string last_line;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"100,000 folders side by side", [] { return pellux_testing::make_sibling_directories(kInstall, 100'000); }, 0,
       "INFO: Ovra VPN Client successfully uninstalled", {kBootout, kForget}},
      // The way back costs some tens of bytes a level: more than the room here.
      {"50,000 folders one inside the other",
       [] { return pellux_testing::make_nested_directories(kInstall, 50'000); }, 1,
       "ERROR: Failed to remove app directory: Cannot allocate memory (os error 12)", {kBootout}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    fs::remove(kStubDir + "/calls");
    make_root_dir(kInstall);
    ASSERT_TRUE(c.make());
    const Ended e = run_removal_with_memory_room(kRoom);
    EXPECT_EQ(e.code, c.code);
    ASSERT_FALSE(lines_of(e.err).empty());
    EXPECT_EQ(lines_of(e.err).back(), c.last_line);
    EXPECT_THAT(calls(), ElementsAreArray(c.calls));
    EXPECT_EQ(fs::exists(kInstall), c.code != 0);
    EXPECT_TRUE(pellux_testing::remove_deep_tree(kInstall));
    fs::remove(kStubDir + "/gate");
  }
}

// An answer line is read to its end but kept only up to a terminal's line:
// however long the line typed at the confirmation, it costs no memory and
// presses no button.
TEST_F(SandboxedUninstaller, AConfirmationAnswerLongerThanAnyLineCostsNoMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's reservations do not fit under an address-space limit";
#endif
  install_product();
  int typed[2];
  ASSERT_EQ(pipe2(typed, O_CLOEXEC), 0);
  const pid_t pid = start_program({program_}, "", false, typed[0]);
  close(typed[0]);
  // Limited once it asks: room to hold the line once but not twice, and
  // reading an answer needs none of it.
  EXPECT_TRUE(pellux_testing::eventually([] { return read_file(kStderr).ends_with("Choose 1-2: "); }));
  EXPECT_TRUE(pellux_testing::limit_address_space_growth(20u << 20, pid));
  const std::string line = std::string(12u << 20, '1') + "\n";
  // A program that ends before it has read everything must not end the test.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  (void)zorv_pellux_common::write_all(typed[1], line);
  signal(SIGPIPE, previous);
  close(typed[1]);
  const Ended e = finish(pid);
  EXPECT_EQ(e.code, 0);
  ASSERT_FALSE(lines_of(e.err).empty());
  EXPECT_EQ(lines_of(e.err).back(), "DEBUG: User cancelled uninstall");
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_TRUE(fs::exists(kInstalledUninstaller));
}

TEST_F(SandboxedUninstaller, CancelledConfirmationChangesNothing) {
  install_product();
  const Ended e = run({program_}, "2\n");
  EXPECT_EQ(e.code, 0);
  ASSERT_FALSE(lines_of(e.err).empty());
  EXPECT_EQ(lines_of(e.err).back(), "DEBUG: User cancelled uninstall");
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_TRUE(fs::exists(kInstalledUninstaller));
}

TEST_F(SandboxedUninstaller, SelfCheckFailureStopsAfterTheGuiWithTheSecurityAlert) {
  const std::string contents = kInstall + "/Uninstall Ovra VPN Client.app/Contents";
  struct Case {
    std::string folder;
    std::function<int()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {kUninstallerDir, [&] { return chmod(kUninstallerDir.c_str(), 0775); },
       "Directory has incorrect permissions: 775, expected 755"},
      // Its owner could swap MacOS between the check and the start.
      {contents,
       [&] { return chown(contents.c_str(), pellux_testing::nobody_uid(), pellux_testing::nobody_gid()); },
       fmt::format("Directory must be owned by uid 0, got uid {}", pellux_testing::nobody_uid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(kInstall);
    fs::remove_all(kOutside);
    fs::remove(kCliLink);
    install_product();
    ASSERT_EQ(c.arrange(), 0);
    const pid_t gui = start(kGuiExe);
    const Ended e = run({program_}, "1\n\n");
    EXPECT_EQ(e.code, 1);
    EXPECT_THAT(e.err, HasSubstr(fmt::format("DEBUG: Sent SIGKILL to GUI app (pid {})\n", gui)));
    EXPECT_THAT(e.err, HasSubstr("\nERROR: Untrusted uninstaller directory: " + c.folder + ": " + c.error + "\n"));
    EXPECT_THAT(e.err, HasSubstr("[critical] Uninstall Failed\nA security check on the uninstaller failed. Please "
                                 "contact your IT administrator.\n"));
    EXPECT_THAT(calls(), IsEmpty());  // nothing was started as root
    EXPECT_TRUE(fs::exists(kInstalledUninstaller));
    EXPECT_NE(kill(gui, 0), 0);  // killed, and reaped with the run's leftovers
  }
}

TEST_F(SandboxedUninstaller, ConfirmedRunRemovesTheProductThroughItsInstalledCopy) {
  install_product();
  const Ended e = run({program_}, "1\n\n");
  EXPECT_EQ(e.code, 0);
  EXPECT_THAT(e.err, HasSubstr("DEBUG: Admin authorization obtained successfully\nDEBUG: GUI app not running\n"));
  EXPECT_THAT(e.err, HasSubstr("INFO: Ovra VPN Client successfully uninstalled\n"));
  EXPECT_THAT(e.err, HasSubstr("[information] Uninstall Complete\nOvra VPN Client has been successfully uninstalled."));
  EXPECT_THAT(calls(), ElementsAre(kBootout, kForget));
  EXPECT_FALSE(fs::exists(kInstall));
  EXPECT_EQ(read_file(kOutside + "/keep"), "keep");
}

// The agent lies inside the GUI's bundle but is not the GUI: it is stopped
// by the removal run, SIGTERM first.
TEST_F(SandboxedUninstaller, TheGuiStopLeavesTheAgentToTheRemovalRun) {
  install_product();
  const pid_t gui = start(kGuiExe);
  const pid_t agent = start(kAgentExe);
  const Ended e = run({program_}, "1\n\n");
  EXPECT_EQ(e.code, 0);
  std::vector<std::string> stops;
  for (const auto& line : lines_of(e.err)) {
    if (line.find("GUI app") != std::string::npos || line.find("ovra-vpn-client-agent") != std::string::npos) {
      stops.push_back(line);
    }
  }
  EXPECT_THAT(stops, ElementsAre(fmt::format("DEBUG: Sent SIGKILL to GUI app (pid {})", gui),
                                 "DEBUG: Sent SIGTERM to ovra-vpn-client-agent",
                                 "DEBUG: ovra-vpn-client-agent stopped"));
  EXPECT_NE(kill(agent, 0), 0);  // ended, and reaped with the run's leftovers
}

TEST_F(SandboxedUninstaller, PrivilegedRunFailingMidwayIsReportedAfterTheWatch) {
  install_product();
  // A mount point inside the install folder is not entered.
  const std::string mounted = kResources + "/mounted";
  fs::create_directories(mounted);
  ASSERT_EQ(mount("pellux-busy", mounted.c_str(), "tmpfs", 0, nullptr), 0);

  const std::string err = kStubDir + "/privileged-stderr";
  const int saved = dup(2);
  const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  close(file);

  std::string typed = "1\n\n";
  FILE* in = fmemopen(typed.data(), typed.size(), "r");
  char* shown = nullptr;
  size_t shown_size = 0;
  FILE* out = open_memstream(&shown, &shown_size);
  platform::LinuxPlatform desktop(in, out);
  testing::RecordingConsole console;
  // Sleeps pass in no time, but the first one waits for the privileged run
  // to end, so the watch sees the folder as that run left it.
  testing::FakeClock clock;
  int child_status = -1;
  clock.on_sleep = [&] {
    if (child_status != -1) return;
    int status = 0;
    child_status = ::wait(&status) > 0 ? status : -2;
  };
  const int code = run_interactive(Locations::installed(), {desktop, console, clock});
  dup2(saved, 2);
  close(saved);
  fclose(in);
  fclose(out);
  const std::string alerts(shown, shown_size);
  free(shown);
  umount(mounted.c_str());

  EXPECT_EQ(code, 1);
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 1) << child_status;
  EXPECT_THAT(lines_of(read_file(err)),
              ::testing::Contains("ERROR: Failed to remove app directory: " + mounted +
                                  " is a mount point of another file system; nothing in it was removed"));
  EXPECT_THAT(calls(), ElementsAre(kBootout));  // agents and receipt left alone
  EXPECT_EQ(clock.elapsed(), 65s);
  EXPECT_EQ(console.lines.back(), "WARN: App directory still exists after privileged uninstall: " + kInstall);
  EXPECT_THAT(alerts, HasSubstr("[warning] Uninstall May Have Failed\nThe application directory still exists. "
                                "Please try again or remove it manually.\n"));
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller
