/*
 * Drives run_removal against a scratch folder with fake tools, a fake clock and a recording
 * console. It then checks the console lines, the tool command lines with their times, and what
 * stays on disk. The look-up is ToolProcessLookup over the fake tools, so every pgrep and pkill
 * shows among the recorded commands. ToolScript decides each tool's outcome. The fixture's members
 * serve single runs, and run_at gives each table case a console and tool record of its own.
 */
#include "uninstaller/removal_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "uninstaller/test_fakes.h"

namespace ovra_client_vpn_uninstaller {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pellux_testing::ScratchDir;
using testing::FakeClock;
using testing::FakeTools;
using testing::RecordingConsole;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each is the tool's path and its arguments joined by spaces, the form tools.commands() is
// compared in.
const std::string kLaunchctlCall = "/bin/launchctl bootout system/com.tessaryovra.vexo.osx.core";
const std::string kDaemonProbe = "/usr/bin/pgrep -x ovra-client-vpn-daemon";
const std::string kAgentProbe = "/usr/bin/pgrep -x ovra-vpn-client-agent";
const std::string kAgentStop = "/usr/bin/pkill -x ovra-vpn-client-agent";
const std::string kForget = "/usr/sbin/pkgutil --forget com.tessary.ovravpnclient";

// pgrep reports "none running" unless a process name is listed in `running`
// for a number of probes; every other tool succeeds unless scripted.
struct ToolScript {
  // A positive count falls by one per probe; -1 never reaches 0, so the process is found forever;
  // a name not listed counts as 0.
  std::map<std::string, int> running_for_probes;  // name -> probes that still find it
  // Keyed by tool and first argument, so "/usr/bin/pkill -x" scripts only the SIGTERM stop; a
  // force-kill's key is "/usr/bin/pkill -9".
  std::map<std::string, ToolOutcome> outcomes;     // "<tool> <first argument>" -> outcome

  ToolOutcome operator()(std::string_view tool, const std::vector<std::string>& args) {
    if (tool == kPgrep) {
      // For pgrep -x the last argument is the process name; operator[] adds an unlisted one as 0.
      int& left = running_for_probes[args.back()];
      if (left != 0) {
        if (left > 0) --left;
        return ToolOutcome::exited(0);
      }
      return ToolOutcome::exited(1);
    }
    // An unscripted call, such as a force-kill, exits 0.
    if (auto it = outcomes.find(std::string(tool) + " " + args.front()); it != outcomes.end()) return it->second;
    return ToolOutcome::exited(0);
  }
};

class RemovalRunTest : public ::testing::Test {
 protected:
  // Gives the fake tools the clock, whose times the tests read back as calls[n].at.
  RemovalRunTest() { tools.clock = &clock; }

  int run(ToolScript script) {
    tools.script = std::move(script);
    // A fresh script per call; the fixture's console and tools keep recording across calls within
    // one test.
    return run_removal(where, {console, tools, processes, clock});
  }

  // One run at `at` with a console and tools of its own, for a case of a table.
  struct Run {
    int code;
    std::vector<std::string> lines;
    std::vector<std::string> commands;
  };
  Run run_at(const Locations& at, ToolScript script = {}) {
    // These replace the fixture's console and tools, but the clock is shared, so time adds up
    // across a table's cases; none of them checks times.
    RecordingConsole lines;
    FakeTools calls;
    platform::ToolProcessLookup lookup{calls};
    calls.script = std::move(script);
    const int code = run_removal(at, {lines, calls, lookup, clock});
    return {code, lines.lines, calls.commands()};
  }

  // A full installation: the application, the uninstaller, a link inside the
  // install folder to a folder outside it, the job's property list and the
  // command-line link.
  void install() {
    fs::create_directories(where.uninstaller_dir());
    fs::create_directories(where.install_dir + "/Ovra VPN Client.app/Contents/Resources");
    std::ofstream(where.uninstaller_executable()) << "binary";
    std::ofstream(outside + "/keep.txt") << "keep";
    fs::create_directory_symlink(outside, where.install_dir + "/Ovra VPN Client.app/Contents/Resources/shared");
    fs::create_directories(scratch / "LaunchDaemons");
    std::ofstream(where.daemon_plist) << "<plist/>";
    fs::create_directories(scratch / "bin");
    // The command-line link leads into the install folder, to the uninstaller.
    fs::create_symlink(where.uninstaller_executable(), where.cli_link);
  }

  ScratchDir scratch{"pellux-removal-run"};
  // Members initialise in declaration order, so scratch exists before this folder is made in it.
  const std::string outside = [this] {
    fs::create_directory(scratch / "outside");
    return scratch / "outside";
  }();
  Locations where{
      .install_dir = scratch / "Ovra VPN Client",
      .daemon_plist = scratch / "LaunchDaemons/com.tessaryovra.vexo.osx.core.plist",
      .cli_link = scratch / "bin/ovra-vpn-client",
  };
  RecordingConsole console;
  FakeClock clock;
  FakeTools tools;
  platform::ToolProcessLookup processes{tools};
};

TEST_F(RemovalRunTest, FullInstallationIsRemovedWithoutFollowingLinks) {
  install();
  ToolScript script;
  // The agent is found twice, then gone: three probes, at 0, 250 and 500 ms.
  script.running_for_probes["ovra-vpn-client-agent"] = 2;  // gone at the third probe
  EXPECT_EQ(run(script), 0);

  EXPECT_THAT(console.lines, ElementsAre("INFO: Starting uninstall of Ovra VPN Client", "DEBUG: Daemon stopped",
                                         "DEBUG: Sent SIGTERM to ovra-vpn-client-agent",
                                         "DEBUG: ovra-vpn-client-agent stopped", "DEBUG: Package receipt forgotten",
                                         "INFO: Ovra VPN Client successfully uninstalled"));
  // The daemon probe finds nothing at once, so only the agent is awaited.
  EXPECT_THAT(tools.commands(),
              ElementsAre(kLaunchctlCall, kDaemonProbe, kAgentStop, kAgentProbe, kAgentProbe, kAgentProbe, kForget));
  EXPECT_EQ(tools.calls[1].output, ToolOutput::Discarded);  // pgrep's output is not shown
  EXPECT_EQ(tools.calls[0].output, ToolOutput::Shared);
  // calls[5] is the third agent probe, after two 250 ms sleeps.
  EXPECT_EQ(tools.calls[5].at, 500ms);

  // symlink_status does not follow links, so a dangling link would still count as present.
  for (const auto& gone : {where.install_dir, where.daemon_plist, where.cli_link}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
  // The file behind the link inside the install folder survives the folder's removal.
  std::ifstream kept(outside + "/keep.txt");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(RemovalRunTest, NothingInstalledWarnsAndSucceeds) {
  ToolScript script;
  // Any non-zero bootout exit only warns that the daemon may not be loaded.
  script.outcomes["/bin/launchctl bootout"] = ToolOutcome::exited(113);
  // pkill exiting 1 takes the "not running" branch.
  script.outcomes["/usr/bin/pkill -x"] = ToolOutcome::exited(1);
  script.outcomes["/usr/sbin/pkgutil --forget"] = ToolOutcome::exited(1);
  EXPECT_EQ(run(script), 0);

  EXPECT_THAT(console.lines,
              ElementsAre("INFO: Starting uninstall of Ovra VPN Client",
                          "WARN: launchctl bootout exited with exit status: 113 (daemon may not be loaded)",
                          "WARN: Refusing to remove path that failed validation: " + where.daemon_plist +
                              ": Path not found: " + where.daemon_plist,
                          "DEBUG: ovra-vpn-client-agent not running",
                          "WARN: pkgutil --forget com.tessary.ovravpnclient exited with exit status: 1",
                          "INFO: Ovra VPN Client successfully uninstalled"));
  // No process at the first probe: no wait at all.
  EXPECT_THAT(tools.commands(), ElementsAre(kLaunchctlCall, kDaemonProbe, kAgentStop, kForget));
  EXPECT_TRUE(clock.waits().empty());
}

TEST_F(RemovalRunTest, StubbornDaemonAndAgentAreForceKilledAfterTheirLimits) {
  install();
  ToolScript script;
  // -1 is never counted down: found at every probe until the limit.
  script.running_for_probes["ovra-client-vpn-daemon"] = -1;  // never goes
  script.running_for_probes["ovra-vpn-client-agent"] = -1;
  EXPECT_EQ(run(script), 0);

  EXPECT_THAT(console.lines, ElementsAre("INFO: Starting uninstall of Ovra VPN Client", "DEBUG: Daemon stopped",
                                         "WARN: Timed out waiting for ovra-client-vpn-daemon to exit",
                                         "WARN: Force-killed ovra-client-vpn-daemon after graceful stop timed out",
                                         "DEBUG: Sent SIGTERM to ovra-vpn-client-agent",
                                         "WARN: Timed out waiting for ovra-vpn-client-agent to exit",
                                         "WARN: Force-killed ovra-vpn-client-agent after graceful stop timed out",
                                         "DEBUG: Package receipt forgotten",
                                         "INFO: Ovra VPN Client successfully uninstalled"));
  std::vector<std::string> expected{kLaunchctlCall};
  expected.insert(expected.end(), 61, kDaemonProbe);  // at 0, 1, ..., 60 s
  expected.push_back("/usr/bin/pkill -9 -x ovra-client-vpn-daemon");
  expected.push_back(kAgentStop);
  expected.insert(expected.end(), 21, kAgentProbe);  // at 0, 0.25, ..., 5 s after the daemon's 60
  expected.push_back("/usr/bin/pkill -9 -x ovra-vpn-client-agent");
  expected.push_back(kForget);
  EXPECT_THAT(tools.commands(), ElementsAreArray(expected));
  // calls[61] is the last daemon probe, at the 60 s deadline.
  EXPECT_EQ(tools.calls[61].at, 60s);
  EXPECT_EQ(tools.calls[62].at, 60s);  // the force-kill follows the last probe at once
  // calls[85] is the agent force-kill, after 20 waits of 250 ms from 60 s.
  EXPECT_EQ(tools.calls[85].at, 65s);
  // The install folder went before the agents were stopped.
  EXPECT_FALSE(fs::exists(where.install_dir));
}

TEST_F(RemovalRunTest, InstallFolderThatFailsItsChecksEndsTheRunBeforeAgentsAndReceipt) {
  const std::string real = scratch / "real";
  fs::create_directories(real + "/inner");
  std::ofstream(real + "/inner/file") << "x";
  const std::string link = scratch / "link", loop = scratch / "loop", alias = scratch / "alias";
  fs::create_directory_symlink(real, link);
  fs::create_symlink(loop, loop);
  // alias/inner runs through a link without being one, so it fails the canonical check.
  fs::create_directory_symlink(real, alias);
  struct Case {
    std::string install_dir;
    std::string error;
  };
  const Case cases[] = {
      {link, "ERROR: app_dir path validation failed: " + link + ": Path is a symlink: " + link},
      {alias + "/inner",
       "ERROR: app_dir path validation failed: " + alias + "/inner: Path is not canonical: " + alias + "/inner"},
      // A link to itself cannot be examined: not "gone", a failed removal.
      {loop, "ERROR: Failed to remove app directory: Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install_dir);
    Locations at = where;
    at.install_dir = c.install_dir;
    // run_at gives each case fresh records, so the commands are this case's alone.
    const Run r = run_at(at);
    EXPECT_EQ(r.code, 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), c.error);
    // No agent stop and no pkgutil: the run ended at the folder; the plist and link steps run no
    // tool.
    EXPECT_THAT(r.commands, ElementsAre(kLaunchctlCall, kDaemonProbe));
    // The folder each path leads to is left untouched.
    EXPECT_TRUE(fs::exists(real + "/inner/file"));
  }
}

TEST_F(RemovalRunTest, CommandLineLinkIsRemovedOnlyWhereNoLinkLeadsToIt) {
  // A folder of the same name elsewhere, holding a file of the link's name:
  // a link in the link's path must not lead the removal there.
  const std::string elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere + "/bin");
  // linked-bin leads to elsewhere/bin directly, linked-parent to the folder above it, so the link
  // sits at different depths of the path.
  fs::create_directory_symlink(elsewhere + "/bin", scratch / "linked-bin");
  fs::create_directory_symlink(elsewhere, scratch / "linked-parent");
  // The warning for a path whose folder part passes through a link.
  const std::string not_a_directory = "Not a directory (os error 20)";
  struct Case {
    std::string cli_link;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {scratch / "linked-bin/ovra-vpn-client",
       {"WARN: Failed to remove CLI symlink " + scratch / "linked-bin/ovra-vpn-client: " + not_a_directory}},
      {scratch / "linked-parent/bin/ovra-vpn-client",
       {"WARN: Failed to remove CLI symlink " + scratch / "linked-parent/bin/ovra-vpn-client: " + not_a_directory}},
      {elsewhere + "/bin/ovra-vpn-client", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cli_link);
    // Recreated each round, as the case without links removes it.
    std::ofstream(elsewhere + "/bin/ovra-vpn-client") << "someone else's";
    Locations at = where;
    at.cli_link = c.cli_link;
    const Run r = run_at(at);
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> warnings;
    for (const auto& line : r.lines) {
      // The plist refusal is left out: no plist is installed, so it comes in every case.
      if (line.starts_with("WARN: ") && !line.starts_with("WARN: Refusing")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, c.warnings);
    // The file stays exactly when the removal was refused.
    EXPECT_EQ(fs::exists(elsewhere + "/bin/ovra-vpn-client"), !c.warnings.empty());
  }
}

TEST_F(RemovalRunTest, ToolsThatCannotStartAreReportedAndTheRunGoesOn) {
  install();
  // Every tool, pgrep included, fails to start with ENOENT.
  tools.script = [](std::string_view, const std::vector<std::string>&) { return ToolOutcome::failed_to_start(IoError::from_errno(ENOENT)); };
  // The fixture's process look-up uses these failing tools too.
  EXPECT_EQ(run_removal(where, {console, tools, processes, clock}), 0);
  const std::string missing = "No such file or directory (os error 2)";
  std::vector<std::string> expected{"INFO: Starting uninstall of Ovra VPN Client",
                                    "WARN: Failed to run launchctl bootout: " + missing};
  // A pgrep that cannot start counts as "still running" until the limit.
  for (int i = 0; i < 61; ++i) expected.push_back("WARN: Failed to run pgrep for ovra-client-vpn-daemon: " + missing);
  expected.push_back("WARN: Timed out waiting for ovra-client-vpn-daemon to exit");
  expected.push_back("WARN: Failed to force-kill ovra-client-vpn-daemon: " + missing);
  // A pkill that cannot start skips the agent wait and force-kill.
  expected.push_back("WARN: Failed to run pkill for ovra-vpn-client-agent: " + missing);
  expected.push_back("WARN: Failed to run pkgutil: " + missing);
  expected.push_back("INFO: Ovra VPN Client successfully uninstalled");
  EXPECT_THAT(console.lines, ElementsAreArray(expected));
  // Only the daemon wait slept: 60 intervals of 1 s.
  EXPECT_EQ(clock.elapsed(), 60s);
}

// An allocation failing inside a step (here while a tool is started) ends
// the run there as a failed removal, before anything after it.
TEST_F(RemovalRunTest, MemoryRunningOutInAStepEndsTheRunWithItsFailure) {
  struct Case {
    std::string_view failing_tool;
    std::vector<std::string> commands;
    bool removed;
  };
  // launchctl throws at once, before anything is removed; pkill throws in the agent step, after
  // the folder is gone.
  const Case cases[] = {
      {kLaunchctl, {kLaunchctlCall}, false},
      {kPkill, {kLaunchctlCall, kDaemonProbe, kAgentStop}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_tool);
    // Each case installs afresh; the remove_all calls after the checks clear what it left.
    install();
    RecordingConsole lines;
    FakeTools calls;
    platform::ToolProcessLookup lookup{calls};
    calls.script = [&](std::string_view tool, const std::vector<std::string>& args) {
      // The exception passes up through the step to run_removal's catch.
      if (tool == c.failing_tool) throw std::bad_alloc();
      // Other tools behave as under an empty ToolScript: pgrep finds nothing, the rest exit 0.
      return ToolScript{}(tool, args);
    };
    EXPECT_EQ(run_removal(where, {lines, calls, lookup, clock}), 1);
    ASSERT_FALSE(lines.lines.empty());
    // The out-of-memory line is the last: nothing after the failing step reports.
    EXPECT_EQ(lines.lines.back(), "ERROR: Out of memory");
    EXPECT_THAT(calls.commands(), ElementsAreArray(c.commands));
    // The folder is gone only where the exception came after its step.
    EXPECT_EQ(fs::exists(where.install_dir), !c.removed);
    fs::remove_all(where.install_dir);
    fs::remove_all(scratch / "LaunchDaemons");
    fs::remove_all(scratch / "bin");
  }
}

TEST_F(RemovalRunTest, ToolEndingsAreReportedWithTheirStatus) {
  struct Case {
    ToolOutcome pkill;
    ToolOutcome pkgutil;
    std::vector<std::string> lines;
  };
  // Exit 2 and signals are neither 1 nor success: failure warnings, and no agent wait.
  const Case cases[] = {
      {ToolOutcome::exited(2), ToolOutcome::signalled(9),
       {"WARN: pkill ovra-vpn-client-agent failed with exit status: 2",
        "WARN: pkgutil --forget com.tessary.ovravpnclient exited with signal: 9"}},
      {ToolOutcome::signalled(6, true), ToolOutcome::exited(0),
       {"WARN: pkill ovra-vpn-client-agent failed with signal: 6 (core dumped)", "DEBUG: Package receipt forgotten"}},
  };
  for (const auto& c : cases) {
    ToolScript script;
    script.outcomes["/usr/bin/pkill -x"] = c.pkill;
    script.outcomes["/usr/sbin/pkgutil --forget"] = c.pkgutil;
    const Run r = run_at(where, script);
    EXPECT_EQ(r.code, 0);
    // No install: start, daemon stopped, plist refusal, the pkill and pkgutil lines, success; the
    // fourth and fifth are compared.
    ASSERT_EQ(r.lines.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(r.lines.begin() + 3, r.lines.end() - 1), ElementsAreArray(c.lines));
  }
}

TEST_F(RemovalRunTest, WaitForProcessExitProbesAtOnceThenEveryInterval) {
  struct Case {
    std::vector<ToolOutcome> probes;  // the last one repeats
    bool gone;
    std::size_t probes_made;
    Clock::duration waited;
  };
  const Case cases[] = {
      {{ToolOutcome::exited(1)}, true, 1, 0s},
      {{ToolOutcome::exited(0), ToolOutcome::exited(0), ToolOutcome::exited(1)}, true, 3, 2s},
      // Another code or a signal is no proof that the process is gone.
      {{ToolOutcome::exited(2), ToolOutcome::signalled(15), ToolOutcome::exited(1)}, true, 3, 2s},
      {{ToolOutcome::exited(0)}, false, 11, 10s},
  };
  for (const auto& c : cases) {
    FakeClock time;
    FakeTools probes;
    platform::ToolProcessLookup lookup{probes};
    RecordingConsole lines;
    std::size_t next = 0;
    probes.script = [&](std::string_view, const std::vector<std::string>&) {
      return c.probes[std::min(next++, c.probes.size() - 1)];
    };
    // Limit 10 s, interval 1 s: a process that stays is probed at 0 to 10 s, 11 times, with 10 s
    // waited.
    EXPECT_EQ(wait_for_process_exit("some-daemon", 10s, 1s, {lines, probes, lookup, time}), c.gone);
    EXPECT_EQ(probes.calls.size(), c.probes_made);
    // The time waited is the intervals slept: one per probe that did not end the wait.
    EXPECT_EQ(time.elapsed(), c.waited);
    // Only the timeout warns; codes and signals other than exit 1 still started and give no line.
    EXPECT_EQ(lines.lines.size(), c.gone ? 0u : 1u);
  }
}

TEST(ToolStatusTest, ForceKillReportsEachEnding) {
  struct Case {
    ToolOutcome outcome;
    std::string line;
  };
  // A pkill ended by a signal is read as nothing left to kill, like exit 1.
  const Case cases[] = {
      {ToolOutcome::exited(0), "WARN: Force-killed x after graceful stop timed out"},
      {ToolOutcome::exited(1), "DEBUG: x already exited before force-kill"},
      {ToolOutcome::signalled(9), "DEBUG: x already exited before force-kill"},
      {ToolOutcome::failed_to_start(IoError::from_errno(EACCES)), "WARN: Failed to force-kill x: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    FakeClock time;
    FakeTools tools;
    platform::ToolProcessLookup lookup{tools};
    RecordingConsole lines;
    tools.script = [&](std::string_view, const std::vector<std::string>&) { return c.outcome; };
    force_kill("x", {lines, tools, lookup, time});
    // SIGKILL goes as "-9" before -x.
    EXPECT_THAT(tools.commands(), ElementsAre("/usr/bin/pkill -9 -x x"));
    EXPECT_THAT(lines.lines, ElementsAre(c.line));
  }
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller
