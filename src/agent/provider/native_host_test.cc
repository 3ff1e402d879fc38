/*
 * Exercises HostProcess against small shell scripts written by FakeHosts, running each coroutine
 * to completion on the process runtime with block_on. The tests check what crosses the pipes, the
 * exit status, the state the child inherits, the system error of a failed start, the kill and reap
 * when a host is dropped, a write to a closed input, and the retry of a busy program. converse()
 * is the shared path: write all input, close standard input, drain standard output and then
 * standard error, then wait, which also reaps.
 */
#include "agent/provider/native_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "agent/provider/host_io.h"
#include "agent/provider/test_hosts.h"
#include "child_process.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent::provider {
namespace {

namespace runtime = zorv_pellux_common::runtime;
using test_hosts::FakeHosts;

// Registered at namespace scope, so it is in place before any test runs. With SIGPIPE ignored, a
// write to a pipe that has no reader fails with EPIPE instead of killing the test process.
// ChildStartsClean checks that this setting does not reach the host.
const auto* const kSigpipe = ::testing::AddGlobalTestEnvironment(new test_hosts::IgnoreSigpipe);

struct Transcript {
  std::string out;
  std::string err;
  std::optional<ExitStatus> status;
};

// Starts `program`, writes `input` and closes standard input, reads both
// outputs to their end and waits for the exit.
Transcript converse(const std::string& program, const std::string& input) {
  auto body = [&]() -> asio::awaitable<Transcript> {
    auto host = HostProcess::start(co_await asio::this_coro::executor, program, HostStderr::Piped);
    EXPECT_TRUE(host.has_value());
    Transcript t;
    if (!host) co_return t;
    auto in = (*host)->take_stdin();
    EXPECT_TRUE(co_await write_exact(*in, input));
    // Dropping the agent's write end gives the host end of input, so a script such as cat can
    // finish.
    in.reset();
    auto out = (*host)->take_stdout();
    auto err = (*host)->take_stderr();
    std::array<char, 256> buf;
    // Standard output is drained to end of file before standard error is read. A zero-byte read or
    // an error ends each stream.
    for (auto* s : {&*out, &*err}) {
      std::string& dest = s == &*out ? t.out : t.err;
      for (;;) {
        auto n = co_await read_some(*s, buf);
        if (!n || *n == 0) break;
        dest.append(buf.data(), *n);
      }
    }
    auto status = co_await (*host)->wait();
    if (status) t.status = *status;
    // A successful wait() has reaped the child, after which pid() must be empty.
    EXPECT_EQ((*host)->pid(), std::nullopt) << "reaped";
    co_return t;
  };
  return runtime::process_runtime()->block_on(body());
}

TEST(NativeHostTest, StandardStreamsAndExitStatus) {
  FakeHosts hosts;
  const Transcript t = converse(hosts.script("echo", "cat; echo problem >&2; exit 3"), "request bytes");
  EXPECT_EQ(t.out, "request bytes");
  EXPECT_EQ(t.err, "problem\n");
  ASSERT_TRUE(t.status.has_value());
  EXPECT_FALSE(t.status->success());
  EXPECT_EQ(debug_string(*t.status), "exit status: 3");

  const Transcript ok = converse(hosts.script("ok", "cat >/dev/null"), "x");
  ASSERT_TRUE(ok.status.has_value());
  EXPECT_TRUE(ok.status->success());
}

// The host gets no descriptor of ours besides its three streams, an empty
// signal mask and default dispositions (the agent ignores SIGPIPE; the host
// must not inherit that), and no arguments.
TEST(NativeHostTest, ChildStartsClean) {
  FakeHosts hosts;
  // Opened without O_CLOEXEC, this descriptor would survive exec unless start() keeps it from the
  // child, and would then show up in the ls listing.
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 3);
  const Transcript t = converse(hosts.script("probe",
                                             "echo \"args=$#\"\n"
                                             "grep -E '^Sig(Blk|Ign):' /proc/self/status\n"
                                             "exec ls /proc/self/fd"),
                                "");
  ::close(leaked);
  EXPECT_NE(t.out.find("args=0\n"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << t.out;
  // No standard signal (1 to 31) ignored, SIGPIPE included; glibc keeps its two
  // internal real-time signals as they are.
  const std::size_t ign = t.out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << t.out;
  // SigIgn is 16 hex digits, with bit n-1 standing for signal n. "SigIgn:\t" is 8 characters long.
  // Masking with (1<<31)-1 keeps signals 1 to 31, so SIGPIPE (13) must be clear.
  EXPECT_EQ(std::stoull(t.out.substr(ign + 8, 16), nullptr, 16) & ((1ull << 31) - 1), 0u) << t.out;
  // ls shows 0, 1, 2 and the directory it reads (3).
  const std::string fds = t.out.substr(t.out.rfind("SigIgn"));
  // Everything after the SigIgn line is ls output, since exec makes ls the same process.
  // Descriptor 3 is the directory ls holds open on /proc/self/fd, so any further number would be a
  // leaked descriptor.
  EXPECT_EQ(fds.substr(fds.find('\n') + 1), "0\n1\n2\n3\n");
  EXPECT_EQ(t.err, "");
}

// Each error comes from starting the program itself. A missing file gives ENOENT, a file without
// execute permission (mode 0644) gives EACCES, and a script whose #! interpreter does not exist
// also gives ENOENT.
TEST(NativeHostTest, StartFailuresGiveTheSystemError) {
  FakeHosts hosts;
  const std::string not_executable = hosts.script("plain", "exit 0", 0644);
  const std::string no_interpreter = hosts.file("no-interpreter", "#!/nonexistent/interpreter\n");
  ::chmod(no_interpreter.c_str(), 0755);
  const struct {
    std::string program;
    int errno_value;
  } cases[] = {
      {hosts.path("missing"), ENOENT},
      {not_executable, EACCES},
      {no_interpreter, ENOENT},
  };
  for (const auto& c : cases) {
    auto r = runtime::process_runtime()->block_on([&]() -> asio::awaitable<int> {
      auto host = HostProcess::start(co_await asio::this_coro::executor, c.program, HostStderr::Null);
      co_return host ? 0 : host.error().os_code;
    }());
    EXPECT_EQ(r, c.errno_value) << c.program;
  }
}

TEST(NativeHostTest, DroppedHostIsKilledAndReaped) {
  FakeHosts hosts;
  const std::string program = hosts.script("forever", "exec sleep 1000");
  const pid_t pid = runtime::process_runtime()->block_on([&]() -> asio::awaitable<pid_t> {
    auto host = HostProcess::start(co_await asio::this_coro::executor, program, HostStderr::Null);
    EXPECT_TRUE(host.has_value());
    // The pid is read while the host is still alive. The HostProcess is destroyed when the
    // coroutine returns, and its SIGKILL and reap, done at once or queued on the executor, are
    // what gone_and_reaped then observes.
    co_return host ? *(*host)->pid() : -1;
  }());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(pellux_testing::gone_and_reaped(pid));
}

TEST(NativeHostTest, WriteToAHostThatClosedItsInputIsBrokenPipe) {
  FakeHosts hosts;
  const std::string program = hosts.script("closer", "exec 0<&-; echo closed; exec sleep 1000");
  auto kind = runtime::process_runtime()->block_on([&]() -> asio::awaitable<std::optional<WireIoErrorKind>> {
    auto host = HostProcess::start(co_await asio::this_coro::executor, program, HostStderr::Null);
    auto in = (*host)->take_stdin();
    auto out = (*host)->take_stdout();
    std::array<char, 7> line;
    // The seven bytes are "closed\n". The script echoes only after exec 0<&-, so once they arrive
    // the pipe has no reader left for the write.
    EXPECT_TRUE(co_await read_exact(*out, line));  // the host has closed its input by now
    auto w = co_await write_exact(*in, std::string(10, 'x'));
    co_return w ? std::nullopt : std::optional(w.error());
  }());
  // BrokenPipe depends on SIGPIPE being ignored in this process (see kSigpipe); otherwise the
  // write would kill the test.
  EXPECT_EQ(kind, WireIoErrorKind::BrokenPipe);
}

// Five retries allow six calls. With five busy attempts, the sixth call gets ENOENT. With six or
// more, the sixth call is still busy and that error is returned. The first error other than
// ETXTBSY stops the retries at once.
TEST(NativeHostTest, BusyProgramIsRetried) {
  const struct {
    int busy_attempts;  // attempts failing with ETXTBSY before one with ENOENT
    int expected_calls;
    int expected_errno;
  } cases[] = {
      {0, 1, ENOENT},
      {3, 4, ENOENT},
      {5, 6, ENOENT},
      {6, 6, ETXTBSY},  // five retries, then the busy error stands
      {100, 6, ETXTBSY},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto start = [&]() -> HostStart {
      ++calls;
      return std::unexpected(zorv_pellux_common::IoError::from_errno(calls <= c.busy_attempts ? ETXTBSY : ENOENT));
    };
    // A 1 ms delay on the real clock keeps the sleeps between attempts short.
    const HostStart r = runtime::process_runtime()->block_on(start_retrying_busy(start, 5, std::chrono::milliseconds(1), *zorv_pellux_common::real_clock()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().os_code, c.expected_errno) << c.busy_attempts;
    EXPECT_EQ(calls, c.expected_calls) << c.busy_attempts;
  }
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
