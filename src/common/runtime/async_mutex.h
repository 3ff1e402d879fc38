// A lock for coroutines on the Asio runtime: a task that waits for it is
// suspended, never its thread, and waiters are served in the order in which
// they took their place in the queue.
//
//   auto guard = co_await mutex.lock();            // held until `guard` goes
//
//   auto turn = mutex.enqueue();                   // on the caller's thread, now
//   ... start a task that owns `turn` ...
//   auto guard = co_await AsyncMutex::wait(std::move(turn));
//
// What callers may rely on:
// - One holder at a time; unlocking hands the lock straight to the oldest
//   place in the queue, so nobody overtakes a waiting one.
// - enqueue() never waits: it takes the place synchronously, so places taken
//   one after another on one thread are served in that order, whichever
//   runtime thread later waits for them.
// - A place given up (its Ticket dropped unused) leaves the queue; one that
//   had already been handed the lock passes it on.
// - A waiting task that is cancelled leaves the queue and its wait ends with
//   asio::system_error (operation_aborted); when the lock had already been
//   handed to it, it holds the lock instead.
// - Guards and tickets keep what they need alive: they may outlive the mutex.
// - A waiting task must run on a strand or a single-threaded context (each
//   task of the common runtime does).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace zorv_pellux_common::runtime {

class AsyncMutex {
  struct Waiter;
  struct State;

 public:
  // The lock, held until release() or the end of the guard.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { release(); }

    bool owns_lock() const { return state_ != nullptr; }
    void release();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // A place in the queue, to be waited for once with AsyncMutex::wait.
  class Ticket {
   public:
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class AsyncMutex;
    Ticket(std::shared_ptr<State> state, std::shared_ptr<Waiter> waiter)
        : state_(std::move(state)), waiter_(std::move(waiter)) {}
    std::shared_ptr<State> state_;
    std::shared_ptr<Waiter> waiter_;  // null when the lock was free at once
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Ticket enqueue();
  static asio::awaitable<Guard> wait(Ticket ticket);
  asio::awaitable<Guard> lock();

  // The number of places waiting now (for tests and diagnostics).
  std::size_t waiting() const;

 private:
  // One place. Its task sleeps on a timer that never expires by itself and is
  // woken by a cancel posted to the timer's own executor.
  struct Waiter {
    std::optional<asio::steady_timer> timer;  // set, under the state lock, once the task waits
    bool granted = false;                     // under the state lock
  };

  struct State {
    std::mutex mutex;
    bool locked = false;
    std::deque<std::shared_ptr<Waiter>> waiters;

    // Hands the lock to the oldest place, or frees it.
    void unlock();
  };

  std::shared_ptr<State> state_;
};

}  // namespace zorv_pellux_common::runtime
