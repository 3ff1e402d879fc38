#include "agent/provider/native_host.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/base/fd_io.h"
#include "common/base/process_spawn.h"
#include "common/runtime/runtime.h"
#include "common/base/unique_fd.h"

namespace ovra_vpn_client_agent::provider {
namespace {

using zorv_pellux_common::ChildStream;
using zorv_pellux_common::UniqueFd;

std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close-on-exec; only the agent's end non-blocking, so the host
// sees ordinary blocking streams.
[[nodiscard]] std::expected<Pipe, IoError> make_pipe(bool agent_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  const int mine = agent_reads ? p.read_end.get() : p.write_end.get();
  const int flags = ::fcntl(mine, F_GETFL);
  if (flags < 0 || ::fcntl(mine, F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
  return p;
}

// Kills a child we could not take charge of and reaps it; it has only just
// started, so the wait is short.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  zorv_pellux_common::retry_on_eintr([&] { return ::waitpid(pid, &status, 0); });
}

// Reaps `pid` if it has exited. True when reaped (or no longer ours).
bool try_reap(pid_t pid, int& status) {
  const pid_t r = zorv_pellux_common::retry_on_eintr([&] { return ::waitpid(pid, &status, WNOHANG); });
  return r != 0;  // r < 0: ECHILD, someone else reaped it
}

}  // namespace

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::string debug_string(const ExitStatus& status) {
  if (WIFEXITED(status.raw)) return fmt::format("exit status: {}", WEXITSTATUS(status.raw));
  if (WIFSIGNALED(status.raw)) {
    const char* abbrev = sigabbrev_np(WTERMSIG(status.raw));
    return abbrev != nullptr ? fmt::format("signal: {} (SIG{})", WTERMSIG(status.raw), abbrev)
                             : fmt::format("signal: {}", WTERMSIG(status.raw));
  }
  return fmt::format("wait status: {}", status.raw);
}

HostProcess::HostProcess(pid_t pid, asio::posix::stream_descriptor pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

std::expected<std::unique_ptr<HostProcess>, IoError> HostProcess::start(const asio::any_io_executor& executor,
                                                                        const std::string& program, HostStderr err) {
  if (program.find('\0') != std::string::npos) return std::unexpected(IoError::from_errno(EINVAL));
  auto in = make_pipe(/*agent_reads=*/false);
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe(/*agent_reads=*/true);
  if (!out) return std::unexpected(out.error());
  std::optional<Pipe> errp;
  if (err == HostStderr::Piped) {
    auto e = make_pipe(/*agent_reads=*/true);
    if (!e) return std::unexpected(e.error());
    errp.emplace(std::move(*e));
  }

  zorv_pellux_common::SpawnRequest request{.program = program};
  request.in = ChildStream::copy_of(in->read_end.get());
  request.out = ChildStream::copy_of(out->write_end.get());
  request.err = errp ? ChildStream::copy_of(errp->write_end.get()) : ChildStream::null();
  const auto spawned = zorv_pellux_common::spawn_process(request);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;

  // The child's ends belong to the child now.
  in->read_end.reset();
  out->write_end.reset();
  if (errp) errp->write_end.reset();

  // glibc 2.36 declares pidfd_open without C linkage for C++; the system call is the same.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const auto failed = last_error();
    kill_and_reap(pid);
    return failed;
  }
  if (::fcntl(pidfd, F_SETFD, FD_CLOEXEC) != 0) {
    const auto failed = last_error();
    ::close(pidfd);
    kill_and_reap(pid);
    return failed;
  }
  std::unique_ptr<HostProcess> host;
  try {
    host.reset(new HostProcess(pid, asio::posix::stream_descriptor(executor, pidfd)));
    host->stdin_.emplace(executor, in->write_end.release());
    host->stdout_.emplace(executor, out->read_end.release());
    if (errp) host->stderr_.emplace(executor, errp->read_end.release());
  } catch (const std::system_error& e) {
    // The destructor (if the object exists) kills and reaps.
    if (!host) kill_and_reap(pid);
    return std::unexpected(IoError::from_errno(e.code().value() != 0 ? e.code().value() : EIO));
  }
  return host;
}

HostProcess::~HostProcess() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  if (try_reap(pid_, status)) return;
  // Reap in the background once the kill has taken effect. The descriptor
  // travels with the handler; a stopped executor drops the handler and
  // closes it, leaving the zombie to the process's exit.
  auto fd = std::make_shared<asio::posix::stream_descriptor>(std::move(pidfd_));
  auto& ref = *fd;
  ref.async_wait(asio::posix::stream_descriptor::wait_read, [fd = std::move(fd), pid = pid_](std::error_code) {
    int s = 0;
    try_reap(pid, s);
  });
}

std::optional<pid_t> HostProcess::pid() const {
  if (reaped_) return std::nullopt;
  return pid_;
}

std::optional<asio::posix::stream_descriptor> HostProcess::take_stdin() { return std::exchange(stdin_, std::nullopt); }
std::optional<asio::posix::stream_descriptor> HostProcess::take_stdout() {
  return std::exchange(stdout_, std::nullopt);
}
std::optional<asio::posix::stream_descriptor> HostProcess::take_stderr() {
  return std::exchange(stderr_, std::nullopt);
}

asio::awaitable<std::expected<ExitStatus, IoError>> HostProcess::wait() {
  for (;;) {
    if (reaped_) co_return std::unexpected(IoError::from_errno(ECHILD));
    int status = 0;
    const pid_t r = zorv_pellux_common::retry_on_eintr([&] { return ::waitpid(pid_, &status, WNOHANG); });
    if (r == pid_) {
      reaped_ = true;
      co_return ExitStatus{status};
    }
    if (r < 0) {
      const int e = errno;
      if (e == ECHILD) reaped_ = true;
      co_return std::unexpected(IoError::from_errno(e));
    }
    if (r == 0) {
      std::error_code ec;
      co_await pidfd_.async_wait(asio::posix::stream_descriptor::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
      // The reactor's errors are the system's error numbers.
      if (ec) co_return std::unexpected(IoError::from_errno(ec.value()));
    }
  }
}

std::expected<void, IoError> HostProcess::kill() {
  if (reaped_) return {};
  if (::kill(pid_, SIGKILL) != 0) return last_error();
  return {};
}

asio::awaitable<HostStart> start_retrying_busy(std::function<HostStart()> start, int retries,
                                               std::chrono::milliseconds delay, const zorv_pellux_common::Clock& clock) {
  HostStart started = start();
  for (int retry = 0; retry < retries && !started && started.error().os_code == ETXTBSY; ++retry) {
    co_await zorv_pellux_common::runtime::sleep_for(delay, clock);
    started = start();
  }
  co_return started;
}

}  // namespace ovra_vpn_client_agent::provider
