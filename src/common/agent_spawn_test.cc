/*
 * Tests agent_spawn against real files and processes. They cover the lock probe's answers, the
 * refusal of untrusted lock files, AlreadyRunning under a held lock, and a real start of a shell
 * script that reports its arguments, standard streams, descriptors, process group and signal
 * state. Further tests cover program failures, NUL bytes in paths, error texts and reason codes,
 * the telemetry cut, and the before-connect wrapper's logs and metric events. The wrapper tests
 * run in a fresh child because the global recorder can be installed only once. The last test runs
 * only inside the sandbox and uses the real default lock path and program location.
 */
#include "common/agent_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/agent_lock.h"
#include "common/metrics/recorder.h"
#include "child_process.h"
#include "common/base/paths.h"
#include "eventually.h"
#include "log_capture.h"
#include "metrics_capture.h"
#include "sandbox.h"
#include "scratch_dir.h"
#include "fixture_file.h"
#include "inheritable_state.h"

namespace zorv_pellux_common::agent_spawn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using pellux_testing::eventually;
using pellux_testing::MetricsCapture;
using pellux_testing::read_file;
using pellux_testing::ScratchDir;

// A stand-in agent: records what it was started with into `report`, then
// exits. The report is renamed into place so that it is seen whole.
std::string write_recording_agent(const ScratchDir& dir, const std::string& report) {
  // The program and report paths are spliced unquoted into shell text, so these tests expect
  // scratch directories whose paths contain no spaces or shell characters.
  const std::string program = dir / "agent";
  // Field 5 of /proc/$$/stat is the process group id. Together with the "fds= " prefix and tr
  // turning newlines into spaces, the list has a space on each side of every descriptor number.
  pellux_testing::write_fixture(program,
                                std::string("#!/bin/sh\n")
                                    + "out=" + report + ".tmp\n"
                                    // Signal state first, with builtins only: while the shell
                                    // waits for a command of its own it blocks signals.
                                    + "while read k v; do case $k in SigBlk:) blk=$v;; SigIgn:) ign=$v;; esac;"
                                    + " done < /proc/$$/status\n"
                                    // Read before anything is redirected or opened.
                                    + "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
                                    + "o0=$(readlink /proc/$$/fd/0)\n"
                                    + "o1=$(readlink /proc/$$/fd/1)\n"
                                    + "o2=$(readlink /proc/$$/fd/2)\n"
                                    + "{\n"
                                    + "  echo \"args=$#\"\n"
                                    + "  echo \"stdin=$o0\"\n"
                                    + "  echo \"stdout=$o1\"\n"
                                    + "  echo \"stderr=$o2\"\n"
                                    + "  echo \"fds= $fds\"\n"
                                    + "  echo \"pid=$$\"\n"
                                    + "  echo \"pgid=$(cut -d' ' -f5 /proc/$$/stat)\"\n"
                                    + "  echo \"SigBlk=$blk\"\n"
                                    + "  echo \"SigIgn=$ign\"\n"
                                    + "} > \"$out\"\n"
                                    + "mv \"$out\" " + report + "\n");
  // Owner-only read, write and execute. The execute bit is what lets the kernel run the script
  // through its #! line.
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

std::string line_value(const std::string& report, const std::string& key) {
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 is a prefix test; the first matching line wins, and only the text
    // after the key is returned.
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  // "<absent>" equals no expected value, so a missing key fails its comparison instead of passing
  // as an empty value.
  return "<absent>";
}

TEST(AgentSpawnTest, ProbeReadsTheLockFile) {
  ScratchDir dir;
  const std::string lock = dir / "agent.lock";
  pellux_testing::LogCapture logs;

  // With no file at the path, the stat fails, so the answer is false and not an error.
  auto absent = is_agent_running(lock);
  ASSERT_TRUE(absent.has_value()) << absent.error();
  EXPECT_FALSE(*absent);
  auto said = logs.with_message("Lock file does not exist, agent not running");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].target, "zorv_pellux_common::agent_spawn");
  EXPECT_EQ(said[0].field("component"), "\"agent_spawn\"");
  EXPECT_EQ(said[0].field("path"), lock);
  EXPECT_FALSE(fs::exists(lock));  // the probe never creates it

  {
    auto held = agent_lifecycle::acquire_instance_lock(lock);
    ASSERT_TRUE(held.has_value() && held->has_value());
    // The probe opens a second file of its own and is refused the lock held here, so it answers
    // true.
    auto running = is_agent_running(lock);
    ASSERT_TRUE(running.has_value()) << running.error();
    EXPECT_TRUE(*running);
    EXPECT_TRUE(logs.contains("Lock is held, agent is running"));
    // The holder keeps its lock.
    auto again = agent_lifecycle::acquire_instance_lock(lock);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
  }

  // After the guard is dropped, the file remains but is unlocked, which takes the second "not
  // running" branch.
  auto free = is_agent_running(lock);
  ASSERT_TRUE(free.has_value()) << free.error();
  EXPECT_FALSE(*free);
  EXPECT_TRUE(logs.contains("Lock file exists but is not held, agent not running"));
  EXPECT_TRUE(fs::exists(lock));
  // Released again at once.
  auto retaken = agent_lifecycle::acquire_instance_lock(lock);
  ASSERT_TRUE(retaken.has_value());
  EXPECT_TRUE(retaken->has_value());
}

// Lock files that are there but cannot be trusted: no verdict, no start.
TEST(AgentSpawnTest, UntrustedLockFileFailsTheProbeAndStartsNothing) {
  struct Case {
    std::string name;
    std::function<void(const std::string& lock, const ScratchDir&)> plant;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"link to a regular file",
       [](const std::string& lock, const ScratchDir& d) {
         pellux_testing::write_fixture(d / "elsewhere", "");
         fs::create_symlink(d / "elsewhere", lock);
       },
       "failed to probe agent lock file: Too many levels of symbolic links (os error 40)"},
      {"file of another user",
       [](const std::string& lock, const ScratchDir&) {
         pellux_testing::write_fixture(lock, "");
         ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
         ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
       },
       fmt::format("failed to probe agent lock file: Lock file is owned by uid 65534, expected uid {}", ::geteuid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string lock = dir / "agent.lock";
    const std::string report = dir / "report";
    c.plant(lock, dir);
    // A real program is passed, so the missing report proves that the probe error stopped the
    // start.
    auto result = ensure_agent_running(lock, write_recording_agent(dir, report));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AgentSpawnError::Kind::LockProbe);
    EXPECT_EQ(to_string(result.error()), c.expected);
    EXPECT_EQ(reason_code(result.error()), "lock_probe");
    EXPECT_FALSE(fs::exists(report));
  }
}

TEST(AgentSpawnTest, HeldLockMeansAlreadyRunningAndNoStart) {
  ScratchDir dir;
  const std::string lock = dir / "agent.lock";
  const std::string report = dir / "report";
  // A lock held by this process answers "running" for the probe, so the program must not be
  // started.
  auto held = agent_lifecycle::acquire_instance_lock(lock);
  ASSERT_TRUE(held.has_value() && held->has_value());
  pellux_testing::LogCapture logs;
  auto result = ensure_agent_running(lock, write_recording_agent(dir, report));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, AgentSpawnOutcome::AlreadyRunning);
  EXPECT_TRUE(logs.contains("Agent already running (lock held)"));
  EXPECT_FALSE(logs.contains("Agent process spawned"));
  EXPECT_FALSE(fs::exists(report));
}

TEST(AgentSpawnTest, StartsTheProgramDetachedWithNothingInherited) {
  // Both "not running" branches must lead to a start: no lock file at all, and an existing file
  // that nobody holds.
  for (bool lock_file_present : {false, true}) {
    SCOPED_TRACE(lock_file_present ? "free lock" : "no lock file");
    ScratchDir dir;
    const std::string lock = dir / "agent.lock";
    const std::string report = dir / "report";
    if (lock_file_present) {
      auto created = agent_lifecycle::open_agent_lock_file(lock, true);
      ASSERT_TRUE(created.has_value());
    }
    const std::string program = write_recording_agent(dir, report);

    // Caller state the child must not inherit: an open descriptor without
    // close-on-exec, a blocked signal and an ignored one.
    const pellux_testing::InheritableState caller;
    const int leaked = caller.leaked_fd();
    ASSERT_GE(leaked, 40);

    pellux_testing::LogCapture logs;
    // The lock is free, so this call goes on to spawn_agent.
    auto result = ensure_agent_running(lock, program);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, AgentSpawnOutcome::Spawned);

    auto spawned = logs.with_message("Agent process spawned successfully");
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("binary"), program);
    EXPECT_TRUE(logs.contains("Agent process spawned"));
    if (lock_file_present) {
      EXPECT_TRUE(fs::exists(lock));
    }

    // eventually polls for the report. The script renames it into place, so its existence means it
    // is complete.
    ASSERT_TRUE(eventually([&] { return fs::exists(report); }));
    const std::string r = read_file(report);
    EXPECT_EQ(line_value(r, "args="), "0");
    EXPECT_EQ(line_value(r, "stdin="), "/dev/null");
    EXPECT_EQ(line_value(r, "stdout="), "/dev/null");
    EXPECT_EQ(line_value(r, "stderr="), "/dev/null");
    const std::string pid = line_value(r, "pid=");
    EXPECT_EQ(pid, spawned[0].field("pid"));
    // A process group id equal to the pid means the child leads its own group.
    EXPECT_EQ(line_value(r, "pgid="), pid);
    // Because of the spaces around every number, searching " <fd> " cannot match a longer number
    // that merely contains it.
    EXPECT_THAT(line_value(r, "fds="), ::testing::Not(HasSubstr(" " + std::to_string(leaked) + " ")));
    // The all-zero mask means the child starts with no blocked signal, even though the caller
    // blocked one.
    EXPECT_EQ(line_value(r, "SigBlk="), "0000000000000000");
    // Only the ordinary signals: glibc keeps its two internal ones ignored
    // in every child it starts.
    EXPECT_EQ(std::stoull(line_value(r, "SigIgn="), nullptr, 16) & 0x7fffffffu, 0u);

    // Nobody waits for it, yet it does not stay behind as a zombie.
    const pid_t child = static_cast<pid_t>(std::stol(pid));
    // The test never waits for this child, so its being reaped can only come from spawn_agent's
    // background reaper.
    EXPECT_TRUE(pellux_testing::gone_and_reaped(child));
  }
}

TEST(AgentSpawnTest, ProgramFailures) {
  ScratchDir dir;
  const std::string lock = dir / "agent.lock";
  pellux_testing::LogCapture logs;

  const std::string missing = dir / "no-such-agent";
  // No lock file exists, so the probe answers "not running", and the stat on the missing program
  // then gives BinaryNotFound.
  auto not_found = ensure_agent_running(lock, missing);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(to_string(not_found.error()), "agent binary not found: " + missing);
  EXPECT_EQ(reason_code(not_found.error()), "binary_not_found");
  auto said = logs.with_message("Agent binary not found at expected install path");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].field("path"), missing);

  const std::string not_executable = dir / "plain-file";
  pellux_testing::write_fixture(not_executable, "#!/bin/sh\n");
  // Without the execute bit, the stat check still passes, but the start fails with EACCES, giving
  // a SpawnFailed error.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  auto failed = ensure_agent_running(lock, not_executable);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(to_string(failed.error()), "failed to spawn agent process: Permission denied (os error 13)");
  EXPECT_EQ(reason_code(failed.error()), "spawn_failed");
  auto spawn_failed = logs.with_message("Failed to spawn Agent process");
  ASSERT_EQ(spawn_failed.size(), 1u);
  EXPECT_EQ(spawn_failed[0].field("error"), "Permission denied (os error 13)");
  EXPECT_EQ(spawn_failed[0].field("binary"), not_executable);
}

// A NUL inside an explicit path must refuse it, never cut it: the cut lock
// path names no file (so would read as "not running") and the cut program
// path names a real program.
TEST(AgentSpawnTest, PathsWithANulByteAreRefusedNotCut) {
  ScratchDir dir;
  const std::string lock = dir / "agent.lock";
  const std::string report = dir / "report";
  const std::string agent = write_recording_agent(dir, report);
  // The explicit length keeps the embedded NUL; built from the literal alone, the string would
  // stop at it.
  const std::string suffix("\0-suffix", 8);

  // The NUL is caught in is_agent_running before any stat, so it surfaces as a LockProbe error.
  auto bad_lock = ensure_agent_running(lock + suffix, agent);
  ASSERT_FALSE(bad_lock.has_value());
  EXPECT_EQ(to_string(bad_lock.error()), "failed to probe agent lock file: file name contained an unexpected NUL byte");

  // A NUL in the program path reads as BinaryNotFound, and the error text keeps the whole string,
  // NUL included.
  auto bad_program = ensure_agent_running(lock, agent + suffix);
  ASSERT_FALSE(bad_program.has_value());
  EXPECT_EQ(bad_program.error().kind, AgentSpawnError::Kind::BinaryNotFound);
  EXPECT_EQ(bad_program.error().text, agent + suffix);
  EXPECT_FALSE(fs::exists(report));
}

TEST(AgentSpawnTest, ErrorTextsAndReasonCodes) {
  struct Case {
    AgentSpawnError error;
    std::string display;
    std::string reason;
  };
  // These two kinds are built directly; the other kinds come from real failures in the tests
  // above.
  const std::vector<Case> cases = {
      {AgentSpawnError::lock_path_resolution("Failed to canonicalize /var/tmp: x"),
       "failed to resolve agent lock path: Failed to canonicalize /var/tmp: x", "lock_path_resolution"},
      {AgentSpawnError::handle_detach("closed"), "failed to detach caller std handles from the agent: closed",
       "handle_detach"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(reason_code(c.error), c.reason);
  }
  EXPECT_EQ(to_string(AgentSpawnOutcome::AlreadyRunning), "already running");
  EXPECT_EQ(to_string(AgentSpawnOutcome::Spawned), "spawned");
  // The comparison uses paths::app_helpers_path(), so it holds wherever that resolves in the test
  // environment.
  EXPECT_EQ(default_agent_program(), paths::app_helpers_path() + "/ovra-vpn-client-agent");
}

TEST(AgentSpawnTest, TelemetryTextIsSanitisedAndCutAtACharacter) {
  EXPECT_EQ(telemetry_error_text("agent binary not found: /Users/alice/agent"),
            "agent binary not found: /Users/[REDACTED]/agent");
  const std::string exact(1024, 'a');
  EXPECT_EQ(telemetry_error_text(exact), exact);
  // 1021 bytes plus the three-byte "..." add up to the 1024-byte limit.
  EXPECT_EQ(telemetry_error_text(std::string(2000, 'b')), std::string(1021, 'b') + "...");
  // "é" is two bytes; the cut at byte 1021 would split the one at 1020-1021.
  const std::string split = std::string(1020, 'c') + "\xC3\xA9" + std::string(10, 'd');
  EXPECT_EQ(telemetry_error_text(split), std::string(1020, 'c') + "...");
}

// An event's name and its log fields (empty when it has none).
std::string name_and_fields(const metrics::MetricEvent& event) {
  const auto fields = event.log_fields();
  // An event without fields gives its name followed by a single space, which is why the first
  // expected string ends in a space.
  return std::string(event.name()) + " " + (fields ? fields->dump() : "");
}

// The process-wide recorder is set once, so the body runs in a child.
void in_child_with_recorder(const std::function<void(MetricsCapture&)>& body) {
  pellux_testing::in_fresh_process([&] {
    auto recorder = std::make_shared<MetricsCapture>();
    // The ASSERT runs inside the child, so a recorder that is already installed fails only that
    // child's run.
    ASSERT_TRUE(metrics::GLOBAL_RECORDER.install(recorder));
    body(*recorder);
  });
}

TEST(AgentSpawnTest, BeforeConnectReportsFailuresAsLogAndMetrics) {
  in_child_with_recorder([](MetricsCapture& recorder) {
    ScratchDir dir;
    const std::string missing = dir / "no-agent";
    pellux_testing::LogCapture logs;
    // With no lock file and a missing program, the wrapper must fail, and it reports the failure
    // without returning anything.
    ensure_agent_running_before_connect(dir / "agent.lock", missing);

    auto warned = logs.with_message("Agent spawn check reported a failure, continuing with the connection");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_EQ(warned[0].field("error"), "agent binary not found: " + missing);
    nlohmann::json expected = {{"reason", "binary_not_found"}, {"error", "agent binary not found: " + missing}};
    // The plain failure count comes first, then the log event with its reason and error fields, in
    // the order the wrapper records them.
    EXPECT_THAT(recorder.take(name_and_fields),
                ElementsAre("POSTURE_AGENT_SPAWN_FAILURE ", "posture_agent_spawn_failure " + expected.dump()));
  });
}

TEST(AgentSpawnTest, BeforeConnectSucceedsQuietly) {
  in_child_with_recorder([](MetricsCapture& recorder) {
    ScratchDir dir;
    const std::string lock = dir / "agent.lock";
    auto held = agent_lifecycle::acquire_instance_lock(lock);
    ASSERT_TRUE(held.has_value() && held->has_value());
    pellux_testing::LogCapture logs;
    // With the lock held, the result is AlreadyRunning before the program is ever checked, so the
    // missing program causes no failure and no metric event.
    ensure_agent_running_before_connect(lock, dir / "no-agent");
    auto ready = logs.with_message("Device posture agent ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].field("outcome"), "already running");
    EXPECT_TRUE(recorder.take(name_and_fields).empty());
  });
}

}  // namespace
}  // namespace zorv_pellux_common::agent_spawn

namespace zorv_pellux_common::agent_spawn {
namespace {

// The defaults: the real per-user lock path and the program in the bundle.
TEST(SandboxedAgentSpawn, DefaultsUseTheFixedLockPathAndTheBundledProgram) {
  // Skipped outside the sandbox, because this test writes to the real default lock and program
  // paths.
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "runs inside tests/sandbox/run only";
  auto lock = paths::agent_lock_path();
  ASSERT_TRUE(lock.has_value()) << lock.error();
  // No lock file may exist beforehand, so that the first default call has to start the program.
  ASSERT_FALSE(fs::exists(*lock));

  ScratchDir dir;
  const std::string report = dir / "report";
  const std::string program = default_agent_program();
  fs::create_directories(fs::path(program).parent_path());
  fs::copy_file(write_recording_agent(dir, report), program);

  // Both arguments are defaulted, so the real lock path and the program copied above are used.
  auto spawned = ensure_agent_running();
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  EXPECT_EQ(*spawned, AgentSpawnOutcome::Spawned);
  EXPECT_TRUE(eventually([&] { return fs::exists(report); }));

  {
    // Holding the lock at the default path turns the next default call into AlreadyRunning.
    auto held = agent_lifecycle::acquire_instance_lock(*lock);
    ASSERT_TRUE(held.has_value() && held->has_value());
    auto running = ensure_agent_running();
    ASSERT_TRUE(running.has_value()) << running.error();
    EXPECT_EQ(*running, AgentSpawnOutcome::AlreadyRunning);
  }
  // Dropping the guard leaves the lock file in place, so it is removed here along with a fixed
  // install directory tree.
  fs::remove(*lock);
  fs::remove_all("/Applications/Ovra VPN Client");
}

}  // namespace
}  // namespace zorv_pellux_common::agent_spawn
