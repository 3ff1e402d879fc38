/*
 * Tests spawn_process by starting this test binary as its own child. When kProbeVariable names a
 * file, the initialiser of kProbe writes a key=value report of the child's open descriptors, the
 * targets of 0-2, its blocked and ignored signal masks, pid, group, session and arguments, then
 * exits before any test runs. run_probe spawns one request, waits for it and parses that report.
 * WhatTheChildKeeps compares each report with what its request should give, and
 * FailuresGiveTheErrorNumber checks the error number of requests that must fail. The probe reads
 * /proc, so these tests need Linux.
 */
#include "common/base/process_spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_file.h"
#include "inheritable_state.h"
#include "scratch_dir.h"

namespace zorv_pellux_common {
namespace {

using pellux_testing::read_file;
using pellux_testing::ScratchDir;

constexpr const char* kProbeVariable = "PELLUX_SPAWN_PROBE";

// readlink does not add a terminator, so its returned length builds the string; an error gives an
// empty string.
std::string link_target(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// This test program is its own child: started with kProbeVariable naming a
// file, it writes there what it started with, before any test runs, and ends.
void write_probe_report(const char* report) {
  // The descriptors first, before anything here opens one.
  std::string fds;
  // opendir opens a descriptor of its own, which dirfd excludes so it is not counted among the
  // child's descriptors.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    std::vector<int> open;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != ::dirfd(dir)) open.push_back(fd);
    }
    ::closedir(dir);
    std::sort(open.begin(), open.end());
    for (const int fd : open) fds += " " + std::to_string(fd);
  }
  // Every number has a space before it, and the list ends with one, so a search for " N " matches
  // whole numbers only: descriptors 0, 1, 2 and 41 give " 0 1 2 41 ".
  std::string out = "fds=" + fds + " \n";
  for (int fd = 0; fd <= 2; ++fd) {
    out += "fd" + std::to_string(fd) + "=" + link_target("/proc/self/fd/" + std::to_string(fd)) + "\n";
  }
  std::istringstream status(read_file("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    // A line such as SigBlk:\t0000000000010000 becomes SigBlk=0000000000010000: substr(0, 6) keeps
    // the name, substr(8) skips the colon and the tab.
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) out += line.substr(0, 6) + "=" + line.substr(8) + "\n";
  }
  // pid (comm) state ppid pgrp session ...
  const std::string stat = read_file("/proc/self/stat");
  // The command name can hold spaces or ')', so parsing starts two characters after the last ')',
  // skipping it and the space after it.
  std::istringstream after_comm(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  after_comm >> state >> ppid >> pgrp >> session;
  out += "pid=" + std::to_string(::getpid()) + "\npgrp=" + pgrp + "\nsession=" + session + "\n";
  const std::string cmdline = read_file("/proc/self/cmdline");
  std::size_t index = 0;
  // cmdline holds the arguments, each ending in NUL; the final NUL brings at to the size and ends
  // the loop.
  for (std::size_t at = 0; at < cmdline.size(); ++index) {
    const std::size_t end = cmdline.find('\0', at);
    out += "arg" + std::to_string(index) + "=" + cmdline.substr(at, end - at) + "\n";
    at = end + 1;
  }
  std::ofstream(report) << out;
}

// Runs during static initialisation, before gtest starts; a probe child leaves through _exit, so
// no test and no static destructor runs in it.
[[maybe_unused]] const bool kProbe = [] {
  const char* report = std::getenv(kProbeVariable);
  if (report == nullptr) return false;
  write_probe_report(report);
  ::_exit(0);
}();

std::map<std::string, std::string> parse_report(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// In SigBlk and SigIgn, signal n is bit n-1: signal 1 is 0x1, signal 3 is 0x4.
std::uint64_t signal_bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// Starts `request` and gives the probe's report once it has ended.
std::map<std::string, std::string> run_probe(const SpawnRequest& request, const std::string& report) {
  const auto pid = spawn_process(request);
  EXPECT_TRUE(pid.has_value()) << "error " << pid.error();
  if (!pid) return {};
  int status = 0;
  // Reaping the child first means the report is complete before it is read.
  EXPECT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  auto values = parse_report(read_file(report));
  // The pid check ties the report to this spawn, and not to a file left by an earlier case.
  EXPECT_EQ(values["pid"], std::to_string(*pid));
  return values;
}

// Each case changes a request for this very program and says what the child
// must have kept of the caller (see InheritableState), its process group and
// session, and where its streams lead.
TEST(SpawnProcessTest, WhatTheChildKeeps) {
  ScratchDir dir("pellux-spawn");
  // The binary's own path, so that the child runs this same program.
  const std::string self = link_target("/proc/self/exe");
  const std::string report = dir / "report";
  const std::string probe_setting = std::string(kProbeVariable) + "=" + report;
  // The child's environment holds only the probe setting, which turns it into a probe.
  char* const environment[] = {const_cast<char*>(probe_setting.c_str()), nullptr};

  const std::string output = dir / "output";
  const int output_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(output_fd, 0);
  const int binary_fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(binary_fd, 0);
  const std::string script = dir / "script";
  // The script runs this binary again with $0, the path the interpreter was given, as argument 1;
  // when the script is started from a descriptor, that path is /dev/fd/N, which the last case
  // checks.
  std::ofstream(script) << "#!/bin/sh\nexec '" << self << "' \"$0\" \"$@\"\n";
  const int script_fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(script_fd, 0);
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const pellux_testing::InheritableState caller;
  const int leaked = caller.leaked_fd();
  // The checks below expect the caller, through InheritableState, to have a descriptor without
  // close-on-exec numbered at least 40, SIGUSR1 blocked and SIGUSR2 ignored.
  ASSERT_GE(leaked, 40);

  enum class Group { Callers, Own, OwnSession };
  struct Case {
    std::string name;
    std::function<void(SpawnRequest&)> change;
    bool keeps_leaked;
    bool keeps_signals;
    Group group;
    // Where the child's standard streams lead; empty: where the caller's do.
    std::string streams[3];
    // Another descriptor the child must have open (or not), -1: none.
    int program_file = -1;
    bool keeps_program_file = false;
    std::string arg1{};
  };
  const std::vector<Case> cases = {
      {"defaults", [](SpawnRequest&) {}, false, false, Group::Callers, {}},
      {"all kept",
       [](SpawnRequest& r) {
         r.close_other_descriptors = false;
         r.signals = ChildSignals::Inherited;
       },
       true, true, Group::Callers, {}},
      {"own process group", [](SpawnRequest& r) { r.group = ChildGroup::OwnGroup; }, false, false, Group::Own, {}},
      {"own session", [](SpawnRequest& r) { r.group = ChildGroup::OwnSession; }, false, false, Group::OwnSession, {}},
      {"streams on /dev/null",
       [](SpawnRequest& r) { r.in = r.out = r.err = ChildStream::null(); },
       false, false, Group::Callers, {"/dev/null", "/dev/null", "/dev/null"}},
      {"output copied, errors as the new output",
       [&](SpawnRequest& r) {
         r.out = ChildStream::copy_of(output_fd);
         // Standard error copies the child's new standard output, which already leads to output,
         // so descriptors 1 and 2 both resolve to it.
         r.err = ChildStream::copy_of(STDOUT_FILENO);
       },
       false, false, Group::Callers, {"", output, output}},
      {"a program run from its open file",
       [&](SpawnRequest& r) {
         r.program = dir / "named-but-absent";
         // The named path does not exist, so the spawn can only succeed through program_file. The
         // binary is not a script, so its descriptor must be closed in the child.
         r.program_file = binary_fd;
       },
       false, false, Group::Callers, {}, binary_fd, false},
      {"a script run from its open file keeps it for the interpreter",
       [&](SpawnRequest& r) {
         r.program = dir / "named-but-absent";
         // The descriptor stays open in the child here because /bin/sh reads the script through
         // /dev/fd/N.
         r.program_file = script_fd;
       },
       false, false, Group::Callers, {}, script_fd, true, "/dev/fd/" + std::to_string(script_fd)},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request for each case, so no change carries over to the next case.
    SpawnRequest request{.program = self, .environment = environment};
    c.change(request);
    const auto r = run_probe(request, report);
    ASSERT_FALSE(r.empty());
    const std::string fds = r.at("fds");
    // The spaces around the number keep 4 from matching inside 41.
    EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " ") != std::string::npos, c.keeps_leaked) << fds;
    if (c.program_file != -1) {
      EXPECT_EQ(fds.find(" " + std::to_string(c.program_file) + " ") != std::string::npos, c.keeps_program_file)
          << fds;
    }
    if (!c.arg1.empty()) {
      EXPECT_EQ(r.at("arg1"), c.arg1);
    }
    for (int fd = 0; fd <= 2; ++fd) {
      // An empty expectation means the child's stream must lead where this process's own stream
      // does.
      const std::string own = link_target("/proc/self/fd/" + std::to_string(fd));
      EXPECT_EQ(r.at("fd" + std::to_string(fd)), c.streams[fd].empty() ? own : c.streams[fd]) << "stream " << fd;
    }
    const std::uint64_t blocked = std::stoull(r.at("SigBlk"), nullptr, 16);
    const std::uint64_t ignored = std::stoull(r.at("SigIgn"), nullptr, 16);
    if (c.keeps_signals) {
      EXPECT_EQ(blocked & signal_bit(SIGUSR1), signal_bit(SIGUSR1));
      EXPECT_EQ(ignored & signal_bit(SIGUSR2), signal_bit(SIGUSR2));
    } else {
      EXPECT_EQ(blocked, 0u);
      // Only the ordinary signals: glibc keeps its two internal ones ignored
      // in every child it starts.
      EXPECT_EQ(ignored & 0x7fffffffu, 0u);
    }
    const std::string pid = r.at("pid");
    switch (c.group) {
      case Group::Callers:
        // With the default group the child shares both the caller's process group and its session.
        EXPECT_EQ(r.at("pgrp"), std::to_string(::getpgrp()));
        EXPECT_EQ(r.at("session"), std::to_string(::getsid(0)));
        break;
      case Group::Own:
        EXPECT_EQ(r.at("pgrp"), pid);
        EXPECT_EQ(r.at("session"), std::to_string(::getsid(0)));
        break;
      case Group::OwnSession:
        // A new session also makes the child the leader of a new group, so both ids equal its pid.
        EXPECT_EQ(r.at("pgrp"), pid);
        EXPECT_EQ(r.at("session"), pid);
        break;
    }
  }
  ::close(binary_fd);
  ::close(script_fd);
  ::close(output_fd);
}

TEST(SpawnProcessTest, FailuresGiveTheErrorNumber) {
  ScratchDir dir("pellux-spawn");
  const std::string plain = dir / "plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  // Mode 0644 has no execute bit, so the exec fails with EACCES, also when the file is run through
  // its descriptor.
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  // Opened without close-on-exec, so spawn_process refuses it with EINVAL before anything is
  // spawned.
  const int inheritable = ::open(plain.c_str(), O_RDONLY);
  ASSERT_GE(inheritable, 0);
  const int plain_fd = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain_fd, 0);
  struct Case {
    std::string name;
    SpawnRequest request;
    int error;
  };
  const Case cases[] = {
      {"no such program", {.program = dir / "missing"}, ENOENT},
      {"not executable", {.program = plain}, EACCES},
      {"open file not executable", {.program = "/bin/true", .program_file = plain_fd}, EACCES},
      // It would reach the program itself.
      {"open file without close-on-exec", {.program = "/bin/true", .program_file = inheritable}, EINVAL},
      {"not an open file", {.program = "/bin/true", .program_file = 1000}, EBADF},
  };
  for (const auto& c : cases) {
    const auto pid = spawn_process(c.request);
    EXPECT_FALSE(pid.has_value()) << c.name;
    if (!pid) {
      // os_code is the error number of the step that failed: for descriptor 1000, fcntl fails with
      // EBADF.
      EXPECT_EQ(pid.error().os_code, c.error) << c.name;
    }
  }
  ::close(inheritable);
  ::close(plain_fd);
}

}  // namespace
}  // namespace zorv_pellux_common
