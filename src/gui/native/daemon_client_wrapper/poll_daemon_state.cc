/*
 * Serves one poll of the daemon's state over the wrapper's cached connection, holding the
 * wrapper's async lock for the whole call. It connects if the cache is empty, then polls. On a
 * failed poll it drops the connection, reconnects and polls once more. Only the first poll updates
 * the health flag.
 */
#include "gui/native/daemon_client_wrapper/poll_daemon_state.h"

#include <string>
#include <utility>

#include "common/log/log.h"
#include "gui/native/log_target.h"

namespace ovra_client_vpn_gui_native {

namespace {

namespace logging = zorv_pellux_common::logging;
namespace sdk = zorv_pellux_client_daemon_sdk;

}  // namespace

asio::awaitable<std::expected<sdk::PollStateResult, frame::CallError>> poll_daemon_state(PollClient& poll_client,
                                                                                  std::atomic<bool>& poll_healthy,
                                                                                  AsyncMutex::Ticket turn,
                                                                                  Connector connect) {
  // Suspends until this call's ticket reaches the front of the queue; the guard releases the lock
  // when the coroutine returns.
  AsyncMutex::Guard guard = co_await AsyncMutex::wait(std::move(turn));

  if (!poll_client.client) {
    auto connected = co_await connect();
    // With nothing cached there is nothing to repair: the connect error passes on unchanged and
    // the health flag is left alone.
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    poll_client.client.emplace(std::move(*connected));
    logging::debug(kLogTarget, "poll_client connected");
  }

  auto first = co_await poll_client.client->poll_state();
  if (first) {
    // exchange returns the old value, so recovery is logged only on a change from false to true.
    if (!poll_healthy.exchange(true)) logging::info(kLogTarget, "Daemon state polling recovered");
    co_return std::move(*first);
  }

  // The old connection goes, and its stored change tag with it.
  poll_client.client.reset();
  if (poll_healthy.exchange(false)) {
    logging::warn(kLogTarget, "Daemon state polling failed, reconnecting", logging::field("error", first.error()));
  }

  auto reconnected = co_await connect();
  if (!reconnected) {
    const std::string text = frame::display_text(reconnected.error());
    logging::error(kLogTarget, "Daemon reconnect failed", logging::field("error", text));
    co_return std::unexpected(frame::generic_failure("Daemon reconnect failed: " + text));
  }
  poll_client.client.emplace(std::move(*reconnected));
  logging::debug(kLogTarget, "poll_client reconnected");

  auto second = co_await poll_client.client->poll_state();
  if (!second) {
    // Cleared again so that the next call starts with a fresh connect.
    poll_client.client.reset();
    logging::error(kLogTarget, "Daemon state polling failed after reconnect", logging::field("error", second.error()));
    co_return std::unexpected(frame::generic_failure("Poll state failed: " + sdk::to_string(second.error())));
  }
  co_return std::move(*second);
}

}  // namespace ovra_client_vpn_gui_native
