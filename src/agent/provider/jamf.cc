/*
 * Collects the Jamf token by starting the native host, writing one length-prefixed request to its
 * stdin, closing stdin, and reading stdout to end of stream. The process is waited on before the
 * reply is judged. spawn_and_read runs these steps in order, exchange does the pipe work, and reap
 * only logs the exit. JamfProvider::collect wraps the whole run in the shared start, success and
 * failure logging.
 */
#include "agent/provider/jamf.h"

#include <array>
#include <optional>
#include <utility>

#include <asio/this_coro.hpp>

#include "agent/provider/host_io.h"
#include "agent/provider/jamf_messages.h"
#include "agent/provider/native_host.h"
#include "agent/provider/shared_rules.h"
#include "common/log/log.h"
#include "common/base/path_security.h"

namespace ovra_vpn_client_agent::provider {
namespace {

namespace logging = zorv_pellux_common::logging;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::provider::jamf";
// Logged around each collection under kTarget: the first message on start, the second on success,
// the third on failure.
constexpr HostLogLines kLogLines{kTarget, "collecting Jamf device-trust token", "Jamf device-trust token collected",
                                 "Jamf posture collection failed"};

// Request out, whole reply in. Standard input is closed after the request so
// the host sees the end of its input.
asio::awaitable<std::expected<std::string, ProviderError>> exchange(HostProcess& host) {
  std::optional<asio::posix::stream_descriptor> in = host.take_stdin();
  if (!in) co_return std::unexpected(unavailable("stdin_unavailable"));
  const std::string request = jamf::request_frame();
  if (auto w = co_await write_exact(*in, request); !w) co_return std::unexpected(io_error("write_failed", w.error()));
  in.reset();

  std::optional<asio::posix::stream_descriptor> out = host.take_stdout();
  if (!out) co_return std::unexpected(unavailable("stdout_unavailable"));
  jamf::ReplyCollector reply;
  std::array<char, 1024> buffer;
  // Reads until the host closes stdout; ReplyCollector refuses the reply once it would pass its
  // byte cap, which ends the exchange before the host has finished writing.
  for (;;) {
    auto n = co_await read_some(*out, buffer);
    if (!n) co_return std::unexpected(io_error("read_failed", n.error()));
    if (*n == 0) break;
    if (auto kept = reply.append(std::span<const char>(buffer.data(), *n)); !kept) {
      co_return std::unexpected(std::move(kept.error()));
    }
  }
  out.reset();
  // UTF-8 is checked only once the whole reply is in, since a 1024-byte chunk boundary may split a
  // character.
  co_return std::move(reply).finish();
}

asio::awaitable<void> reap(HostProcess& host, std::optional<pid_t> pid) {
  auto status = co_await host.wait();
  if (!status) {
    logging::debug(kTarget, "failed to reap Jamf NMH", logging::debug_field("pid", pid),
                   logging::field("error", to_string(status.error())));
  } else if (!status->success()) {
    logging::debug(kTarget, "Jamf NMH exited non-zero", logging::debug_field("pid", pid),
                   logging::debug_field("status", *status));
  } else {
    logging::debug(kTarget, "Jamf NMH reaped", logging::debug_field("pid", pid));
  }
}

asio::awaitable<CollectResult> spawn_and_read(const std::string& path) {
  // An empty path is reported as platform_not_supported before any path check or spawn.
  if (path.empty()) co_return std::unexpected(unavailable("platform_not_supported"));
  if (auto checked = zorv_pellux_common::path_security::validate_path(path); !checked) {
    co_return std::unexpected(host_path_failure(path, checked.error()));
  }
  auto started = HostProcess::start(co_await asio::this_coro::executor, path, HostStderr::Null);
  // A failed start carries an OS error code, which is translated to a wire I/O error kind for the
  // error details.
  if (!started) co_return std::unexpected(host_start_failure(path, wire_io_error_kind_of_errno(started.error().os_code)));
  std::unique_ptr<HostProcess> host = std::move(*started);
  const std::optional<pid_t> pid = host->pid();
  logging::debug(kTarget, "spawned Jamf NMH", logging::debug_field("pid", pid));

  auto reply = co_await exchange(*host);
  // The host is reaped even when the exchange failed, so no exited child is left unwaited; its
  // exit status is only logged and never changes the result.
  co_await reap(*host, pid);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return jamf::token_from_reply(*reply);
}

}  // namespace

asio::awaitable<CollectResult> JamfProvider::collect() const {
  co_return co_await logged_host_collection(kLogLines, path_, spawn_and_read(path_));
}

}  // namespace ovra_vpn_client_agent::provider
