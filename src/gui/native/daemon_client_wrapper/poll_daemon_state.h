// pollDaemonState: the daemon's whole state over one cached connection per
// object, so that the daemon's change tag can tell the GUI nothing changed.
//
// What callers may rely on:
// - Calls on one PollClient run one at a time, in the order in which their
//   places in the lock's queue were taken (`turn`, taken when the script
//   made the call), without blocking a thread; the lock covers the connect,
//   both polls and the result, and is released before the result is returned.
// - A call makes at most two polls and two connection attempts: a failed
//   poll drops the cached connection, connects again and polls once more.
// - Rejection texts: the connect error unchanged when the cache was empty;
//   "Daemon reconnect failed: GenericFailure, <connect error>" when the
//   reconnect fails; "Poll state failed: <error>" when the second poll fails.
//   The cache is empty after each of the last two.
// - `poll_healthy` changes only with a call's first poll; the warning on
//   failure and the notice on recovery are logged only when it changes.
#pragma once

#include <atomic>
#include <expected>
#include <optional>

#include <asio/awaitable.hpp>

#include "common/runtime/async_mutex.h"
#include "daemon_sdk/client.h"
#include "daemon_sdk/poll_state.h"
#include "gui/native/daemon_client_wrapper/connector.h"

namespace ovra_client_vpn_gui_native {

using zorv_pellux_common::runtime::AsyncMutex;

// The cached connection of one DaemonClientWrapper, behind its lock.
struct PollClient {
  AsyncMutex mutex;
  // Touched only while `mutex` is held.
  std::optional<zorv_pellux_client_daemon_sdk::DaemonClient> client;
};

// `poll_healthy`: whether the last call's first poll succeeded; swapped only
// while the lock is held.
asio::awaitable<std::expected<zorv_pellux_client_daemon_sdk::PollStateResult, frame::CallError>> poll_daemon_state(
    PollClient& poll_client, std::atomic<bool>& poll_healthy, AsyncMutex::Ticket turn, Connector connect);

}  // namespace ovra_client_vpn_gui_native
