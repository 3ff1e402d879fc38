// A native messaging host run as a child of the agent.
//
// What callers may rely on:
// - start() runs the program directly (no shell, no arguments; argv[0] is the
//   path), with the agent's environment, working directory, user and process
//   group. Standard input and output are pipes to the agent; standard error is
//   a pipe or the null device. The child gets no other descriptor, an empty
//   signal mask and default dispositions (SIGPIPE included).
// - The agent's pipe ends are close-on-exec and non-blocking, owned by Asio
//   descriptors on the given executor; take_*() hands each out once.
// - wait() waits for the exit without blocking a thread (a pidfd watched by
//   the executor's reactor) and reaps the child. It can be cancelled.
// - A HostProcess dropped before its child was reaped sends SIGKILL and reaps
//   it in the background, so an abandoned collection leaves no process and no
//   zombie behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "common/base/clock.h"
#include "common/base/io_error.h"

namespace ovra_vpn_client_agent::provider {

using zorv_pellux_common::IoError;

enum class HostStderr { Piped, Null };

// A reaped child's wait status.
struct ExitStatus {
  int raw = 0;
  bool success() const;
};
// "exit status: 1", "signal: 9 (SIGKILL)".
std::string debug_string(const ExitStatus& status);

class HostProcess {
 public:
  // Starts `program`. Fails with the system error of the failed step: the
  // start itself (ENOENT, EACCES, ETXTBSY, ...) or taking charge of the new
  // child (which is then killed and reaped).
  [[nodiscard]] static std::expected<std::unique_ptr<HostProcess>, IoError> start(
      const asio::any_io_executor& executor, const std::string& program, HostStderr err);

  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // The child's process id until it has been reaped.
  std::optional<pid_t> pid() const;

  // Each stream once; empty afterwards (or for a stream that is not piped).
  std::optional<asio::posix::stream_descriptor> take_stdin();
  std::optional<asio::posix::stream_descriptor> take_stdout();
  std::optional<asio::posix::stream_descriptor> take_stderr();

  // Waits for the child to exit and reaps it.
  [[nodiscard]] asio::awaitable<std::expected<ExitStatus, IoError>> wait();

  // Sends SIGKILL unless the child has been reaped.
  [[nodiscard]] std::expected<void, IoError> kill();

 private:
  HostProcess(pid_t pid, asio::posix::stream_descriptor pidfd);

  pid_t pid_;
  bool reaped_ = false;
  asio::posix::stream_descriptor pidfd_;
  std::optional<asio::posix::stream_descriptor> stdin_;
  std::optional<asio::posix::stream_descriptor> stdout_;
  std::optional<asio::posix::stream_descriptor> stderr_;
};

using HostStart = std::expected<std::unique_ptr<HostProcess>, IoError>;

// Calls `start` and, while it fails with ETXTBSY (the program file is open
// for writing), again after `delay`, at most `retries` more times. The
// outcome of the last attempt is returned.
[[nodiscard]] asio::awaitable<HostStart> start_retrying_busy(std::function<HostStart()> start, int retries,
                                                             std::chrono::milliseconds delay,
                                                             const zorv_pellux_common::Clock& clock);

}  // namespace ovra_vpn_client_agent::provider
