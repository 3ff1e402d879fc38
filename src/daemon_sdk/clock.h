// The time source of the client's waits: the status polls after a connect or
// disconnect and the deadline of disconnect_all. Product code uses
// steady_clock(), a monotonic clock whose waits are timers of the runtime the
// awaiting coroutine runs on. Tests put a clock of their own in its place, so
// that ten seconds of polling or a sixty-second deadline pass in no time.
#pragma once

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

namespace zorv_pellux_client_daemon_sdk {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // A monotonic reading.
  virtual time_point now() const = 0;

  // Suspends the calling coroutine until now() has reached `deadline`.
  // Cancellation through the coroutine's cancellation slot ends the wait at
  // once with asio's operation_aborted error, as every asio wait does.
  virtual asio::awaitable<void> sleep_until(time_point deadline) = 0;
};

// The process's monotonic clock with runtime timers.
std::shared_ptr<Clock> steady_clock();

}  // namespace zorv_pellux_client_daemon_sdk
