// Runs a piece of a test in a forked child process, optionally as the
// unprivileged user "nobody", and hands back what it produced. For tests that
// need another user's view of the file system, or that change process-wide
// state (the working directory, thread ends) the test program must keep.
// Or runs it in a fresh run of the test program, for state set once per
// process. And starts a program as a child of the test, for tests that need a process
// to look at or to stop, or runs one to its end for what it prints.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/fd_io.h"
#include "common/base/process_spawn.h"
#include "eventually.h"
#include "scratch_dir.h"

namespace pellux_testing {

inline uid_t nobody_uid() {
  const passwd* pw = getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : 65534;
}

inline gid_t nobody_gid() {
  const passwd* pw = getpwnam("nobody");
  return pw != nullptr ? pw->pw_gid : 65534;
}

// Everything `fd` gives until its end (or an error other than EINTR).
inline std::string read_until_end(int fd) {
  std::string out;
  char buf[512];
  for (ssize_t n; (n = zorv_pellux_common::retry_on_eintr([&] { return read(fd, buf, sizeof buf); })) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Runs `body` in a child process, dropped to "nobody" (no supplementary
// groups) when `drop` is set, and returns the text it returned. A child that
// could not drop its privileges or pass its text back fails the test.
inline std::string in_child(const std::function<std::string()>& body, bool drop) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    ADD_FAILURE() << "fork failed";
    return "fork failed";
  }
  if (pid == 0) {
    close(fds[0]);
    if (drop && (setgroups(0, nullptr) != 0 || setgid(nobody_gid()) != 0 || setuid(nobody_uid()) != 0)) _exit(2);
    const std::string out = body();
    const ssize_t n = write(fds[1], out.data(), out.size());
    _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 3);
  }
  close(fds[1]);
  const std::string out = read_until_end(fds[0]);
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}

// Runs `body` in a fresh run of the test program (a death test in the
// "threadsafe" style), for tests of what a process sets once, such as the
// process-wide recorder; a failed expectation there fails the test.
inline void in_fresh_process(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::fflush(nullptr);
        const int status = ::testing::Test::HasFailure() ? 1 : 0;
        ScratchDir::remove_all_live();
        _exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

// Starts `program` with `arguments` (after argv[0]) the way the product
// starts its children, and gives its pid; the test fails, and -1 comes back,
// when it cannot start. The caller waits for it.
inline pid_t start_program(const std::string& program, std::vector<std::string> arguments) {
  const auto pid = zorv_pellux_common::spawn_process({.program = program, .arguments = std::move(arguments)});
  EXPECT_TRUE(pid.has_value()) << "cannot start " << program << ": error " << pid.error();
  return pid.value_or(-1);
}

// How a program run to its end by run_program ended, and what it printed.
struct ProgramRun {
  int status = -1;     // as waitpid gives it; -1 when it did not start
  std::string output;  // its standard output
};

// Runs `program` with `arguments` (after argv[0]) in this process's
// environment to its end, keeping its standard output; its standard input is
// /dev/null, its standard error the test's. The test fails when it cannot
// start.
inline ProgramRun run_program(const std::string& program, std::vector<std::string> arguments) {
  ProgramRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  zorv_pellux_common::SpawnRequest request{.program = program, .arguments = std::move(arguments)};
  request.in = zorv_pellux_common::ChildStream::null();
  request.out = zorv_pellux_common::ChildStream::copy_of(fds[1]);
  const auto pid = zorv_pellux_common::spawn_process(request);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    ADD_FAILURE() << "cannot start " << program << ": error " << pid.error();
    return run;
  }
  run.output = read_until_end(fds[0]);
  close(fds[0]);
  EXPECT_EQ(waitpid(*pid, &run.status, 0), *pid);
  return run;
}

// Gives the child `pid`, which has been asked to end, `grace` to do so, then
// kills it; reaps it either way.
inline void end_child(pid_t pid, std::chrono::milliseconds grace) {
  int status = 0;
  if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, grace)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// Once `pid` no longer exists, zombie included: for a process that another
// one (the code under test) is to end and reap.
inline ::testing::AssertionResult gone_and_reaped(pid_t pid) {
  return eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

inline std::string as_nobody(const std::function<std::string()>& body) { return in_child(body, /*drop=*/true); }

}  // namespace pellux_testing
