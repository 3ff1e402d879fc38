// A lock for coroutines on the Asio runtime: a task that waits for it is
// suspended, never its thread, and waiters are served in the order in which
// they asked.
//
//   auto guard = co_await mutex.lock();   // held until `guard` goes
//
// What callers may rely on:
// - One holder at a time; unlocking hands the lock straight to the oldest
//   waiter, so a later lock() cannot overtake a waiting one.
// - A waiting task that is cancelled (for instance by the runtime's shutdown)
//   leaves the queue and its lock() ends with asio::system_error
//   (operation_aborted); when the lock had already been handed to it, it
//   holds the lock instead and releases it through its guard as usual.
// - The mutex must outlive every guard and every pending lock().
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace ovra_client_vpn_gui_native {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }

    bool owns_lock() const { return mutex_ != nullptr; }
    // Unlocks now rather than at the end of the scope.
    void release() {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock();

  // The number of tasks waiting now (for tests and diagnostics).
  std::size_t waiting() const;

 private:
  // One suspended lock(): it sleeps on a timer that never expires by itself,
  // and is woken by a cancel of that timer, posted to the timer's own executor.
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool granted = false;  // under the mutex's state lock
  };

  void unlock();

  mutable std::mutex state_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace ovra_client_vpn_gui_native
