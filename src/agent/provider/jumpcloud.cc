/*
 * Runs JumpCloud's native messaging host for one collection: it checks the path, starts the
 * program with standard error piped (retrying while the file is busy), writes the access request,
 * and then reads the length-prefixed reply and the error output side by side. Error output is read
 * only within stderr_window, cut to 1024 bytes, trimmed, and logged with token-like words
 * redacted. After the exchange the host is waited for within exit_grace, or else killed and waited
 * for again; this happens before the reply is judged and never changes the result. The reply text
 * is then parsed and turned into a token by the jumpcloud message functions.
 */
#include "agent/provider/jumpcloud.h"

#include <array>
#include <cerrno>
#include <optional>
#include <tuple>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "agent/provider/host_io.h"
#include "agent/provider/jumpcloud_messages.h"
#include "agent/provider/native_host.h"
#include "agent/provider/shared_rules.h"
#include "common/log/log.h"
#include "common/base/path_security.h"
#include "common/runtime/runtime.h"
#include "common/base/text.h"

namespace ovra_vpn_client_agent::provider {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace runtime = zorv_pellux_common::runtime;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::provider::jumpcloud";
// The start, success and failure lines that logged_host_collection writes around each collection.
constexpr HostLogLines kLogLines{kTarget, "collecting JumpCloud device-trust token",
                                 "JumpCloud device-trust token collected", "JumpCloud posture collection failed"};
// For example, 1000 'a', a space and 100 'b' keep 1000 + 1 + 23 = 1024 bytes.
constexpr std::size_t kStderrKept = 1024;

using Reply = std::expected<std::string, ProviderError>;
using zorv_pellux_common::Clock;

// Reads exactly four prefix bytes, then exactly the declared body; any early end of stream or read
// error becomes an io_error carrying the step's reason.
asio::awaitable<Reply> read_prefixed_message(asio::posix::stream_descriptor& out) {
  std::array<char, 4> prefix;
  if (auto r = co_await read_exact(out, prefix); !r) {
    co_return std::unexpected(io_error("read_length_prefix_failed", r.error()));
  }
  // The declared length is checked before anything is allocated, so a prefix declaring 1048577
  // fails at once and no body byte is read.
  auto n = jumpcloud::declared_reply_length(prefix);
  if (!n) co_return std::unexpected(std::move(n.error()));
  // Sized to the checked length, at most 1048576 bytes, and filled entirely by read_exact.
  std::string body(*n, '\0');
  if (auto r = co_await read_exact(out, body); !r) co_return std::unexpected(io_error("read_body_failed", r.error()));
  co_return jumpcloud::reply_text(std::move(body));
}

// Reads standard error to its end, keeping the first 1024 bytes. Empty when
// the read was cut off by the window.
asio::awaitable<std::optional<std::string>> read_stderr(asio::posix::stream_descriptor& err) {
  std::string kept;
  std::array<char, 1024> buffer;
  for (;;) {
    auto n = co_await read_some(err, buffer);
    // The race in drain_stderr cancels this read when the window passes; in that case nothing is
    // returned, even text already kept.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
    // A read error ends the drain and keeps what has been read so far.
    if (!n) {
      logging::debug(kTarget, "error reading JumpCloud NMH stderr",
                     logging::field("error", std::string(wire_io_error_kind_name(n.error()))));
      break;
    }
    // Zero bytes means the host closed its standard error.
    if (*n == 0) break;
    // The room left shrinks to zero at 1024 bytes; reads go on until the end of the stream but
    // keep nothing more.
    kept.append(buffer.data(), std::min(*n, kStderrKept - kept.size()));
  }
  // Invalid UTF-8 is replaced rather than refused; output made only of white space trims to empty,
  // which exchange does not log.
  co_return std::string(zorv_pellux_common::text::trim_whitespace(zorv_pellux_common::text::utf8_lossy(kept)));
}

// The drain within its window: the trimmed text, or nothing when the window
// passed first.
asio::awaitable<std::optional<std::string>> drain_stderr(asio::posix::stream_descriptor& err,
                                                         std::chrono::milliseconds window, const Clock& clock) {
  // Whichever finishes first wins and the other is cancelled; index 1 means the window ran out
  // before standard error ended.
  auto raced = co_await (read_stderr(err) || runtime::sleep_for(window, clock));
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(raced));
}

asio::awaitable<Reply> exchange(HostProcess& host, const JumpCloudTimings& timings, const Clock& clock) {
  std::optional<asio::posix::stream_descriptor> in = host.take_stdin();
  if (!in) co_return std::unexpected(internal("stdin_unavailable"));
  const std::string request = jumpcloud::request_frame();
  // A host that is already gone makes this write fail (BrokenPipe in the tests), and the error is
  // returned before any output is taken.
  if (auto w = co_await write_exact(*in, request); !w) co_return std::unexpected(io_error("write_failed", w.error()));

  std::optional<asio::posix::stream_descriptor> out = host.take_stdout();
  if (!out) co_return std::unexpected(internal("stdout_unavailable"));
  std::optional<asio::posix::stream_descriptor> err = host.take_stderr();
  if (!err) co_return std::unexpected(internal("stderr_unavailable"));

  // The && operator waits for both, so the reply is not returned until standard error ends or its
  // window passes, even if the reply arrived long before.
  auto [reply, error_text] = co_await (read_prefixed_message(*out) && drain_stderr(*err, timings.stderr_window, clock));
  // Logged only when the drain finished inside the window and left text after trimming.
  if (error_text && !error_text->empty()) {
    logging::info(kTarget, "JumpCloud NMH stderr", logging::field("stderr", redact_jwts(*error_text)));
  }
  // Standard input stays open until here; then all three close.
  in.reset();
  out.reset();
  err.reset();
  co_return std::move(reply);
}

// Formats a wait result as Ok(status) or Err(error) for the post-kill log line.
std::string debug_string(const std::expected<ExitStatus, IoError>& r) {
  return r ? "Ok(" + provider::debug_string(*r) + ")" : "Err(" + zorv_pellux_common::debug_string(r.error()) + ")";
}

// Waits for the host after the exchange; kills it when it lingers. Nothing
// here changes the collection's result.
asio::awaitable<void> reap(HostProcess& host, std::optional<pid_t> pid, const JumpCloudTimings& timings,
                           const Clock& clock) {
  // The first wait is bounded by exit_grace; an engaged result means the host finished within the
  // grace, whatever its status.
  auto first = co_await runtime::with_time_limit(host.wait(), timings.exit_grace, clock);
  if (first) {
    const auto& status = *first;
    // The wait itself failed; the host is not killed in this case.
    if (!status) {
      logging::debug(kTarget, "failed to reap JumpCloud NMH", logging::debug_field("pid", pid),
                     logging::field("error", to_string(status.error())));
    } else if (!status->success()) {
      logging::debug(kTarget, "JumpCloud NMH exited non-zero", logging::debug_field("pid", pid),
                     logging::debug_field("status", *status));
    } else {
      logging::debug(kTarget, "JumpCloud NMH reaped", logging::debug_field("pid", pid));
    }
    co_return;
  }
  // The grace passed with the host still running.
  logging::warn(kTarget, "JumpCloud NMH didn't exit after replying; killing", logging::debug_field("pid", pid));
  if (const auto killed = host.kill(); !killed) {
    logging::warn(kTarget, "failed to kill JumpCloud NMH", logging::debug_field("pid", pid),
                  logging::field("error", to_string(killed.error())));
  }
  // A second wait bounded by post_kill_wait; any status it returns, including the one caused by
  // the kill, is not logged.
  auto second = co_await runtime::with_time_limit(host.wait(), timings.post_kill_wait, clock);
  if (!second) {
    logging::warn(kTarget, "post-kill reap unsuccessful", logging::debug_field("pid", pid),
                  logging::field("result", std::string("timed out")));
  } else if (!*second) {
    logging::warn(kTarget, "post-kill reap unsuccessful", logging::debug_field("pid", pid),
                  logging::field("result", debug_string(*second)));
  }
}

asio::awaitable<CollectResult> spawn_and_read(const std::string& path, const JumpCloudTimings& timings,
                                              const Clock& clock) {
  const auto executor = co_await asio::this_coro::executor;
  // Run again for each retry; it captures the executor and path by reference, and both outlive the
  // retries.
  auto start = [&] { return HostProcess::start(executor, path, HostStderr::Piped); };
  auto started = co_await start_retrying_busy(start, timings.busy_retries, timings.busy_retry_delay, clock);
  // After the busy retries are used up, the errno of the last attempt picks the kind, for example
  // ExecutableFileBusy inside a spawn_failed error.
  if (!started) co_return std::unexpected(host_start_failure(path, wire_io_error_kind_of_errno(started.error().os_code)));
  std::unique_ptr<HostProcess> host = std::move(*started);
  // The pid is optional and is logged as such.
  const std::optional<pid_t> pid = host->pid();
  logging::debug(kTarget, "spawned JumpCloud NMH", logging::debug_field("pid", pid));

  Reply reply = co_await exchange(*host, timings, clock);
  // Reaping comes before the reply is checked, so a failed exchange still waits for or kills the
  // host before its error is returned.
  co_await reap(*host, pid, timings, clock);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Every reason parse_response refuses a reply (a repeated member, a wrong type, a missing
  // result) ends as the same malformed_json error.
  auto response = jumpcloud::parse_response(*reply);
  if (!response) co_return std::unexpected(malformed_json());
  co_return jumpcloud::token_from_response(*response);
}

asio::awaitable<CollectResult> checked_collect(const std::string& path, const JumpCloudTimings& timings,
                                              const Clock& clock) {
  // An empty path fails before any file check or start.
  if (path.empty()) co_return std::unexpected(unavailable("platform_not_supported"));
  // A path that validate_path refuses never starts a process; the check's error is kept in the
  // details.
  if (auto checked = zorv_pellux_common::path_security::validate_path(path); !checked) {
    co_return std::unexpected(host_path_failure(path, checked.error()));
  }
  co_return co_await spawn_and_read(path, timings, clock);
}

}  // namespace

asio::awaitable<CollectResult> JumpCloudProvider::collect() const {
  // The path and timings are fixed per provider, and each call starts its own host.
  co_return co_await logged_host_collection(kLogLines, path_, checked_collect(path_, timings_, *clock_));
}

}  // namespace ovra_vpn_client_agent::provider
