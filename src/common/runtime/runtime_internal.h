// The runtime's machinery behind the templates of runtime.h: task
// bookkeeping, the pool entry of a blocking call, the completion of a
// blocking call that races its cancellation, and the timer of a wait on a
// Clock. Not for use outside the runtime;
// what callers may rely on is stated in runtime.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/system_error.hpp>

#include "common/base/clock.h"

namespace zorv_pellux_common::runtime {

namespace detail {

// Everything the threads share. Owned jointly by the Runtime and by every
// thread and piece of work in flight.
struct Core;

// The pool entry of one run_blocking call: called with null to run it, or
// with the reason it will not run (operation_aborted once the runtime shuts
// down, or the error of a pool that cannot start a thread).
using BlockingJob = std::function<void(std::exception_ptr refused)>;

// Queues a job, or refuses it at once.
void submit_blocking(const std::shared_ptr<Core>& core, BlockingJob job);

asio::io_context& context(Core& core);

// Task bookkeeping for shutdown: registers a task's cancellation signal, and
// forgets it when the task ends. register_task fails after shutdown.
struct TaskEntry {
  TaskEntry(asio::strand<asio::io_context::executor_type> s, std::uint64_t i) : strand(std::move(s)), id(i) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal signal;
  std::uint64_t id;
  // Under the registry's lock. The signal is emitted only once the task has
  // been started (its slot connected): by shutdown, or, when shutdown came
  // in between, by task_started.
  bool started = false;
  bool cancel_requested = false;
};
std::shared_ptr<TaskEntry> register_task(const std::shared_ptr<Core>& core);
void task_started(Core& core, const std::shared_ptr<TaskEntry>& entry);
void unregister_task(Core& core, std::uint64_t id);

// Reports an exception that escaped a task started at `spawned_at` through
// the installed task failure reporter (or logs it), unless it only says the
// task was cancelled.
void report_task_failure(std::exception_ptr error, const std::source_location& spawned_at) noexcept;

template <class T>
asio::awaitable<T> guarded(asio::awaitable<T> task, std::source_location spawned_at) {
  try {
    co_return co_await std::move(task);
  } catch (...) {
    report_task_failure(std::current_exception(), spawned_at);
    throw;
  }
}

template <class T>
struct Signature {
  using type = void(std::exception_ptr, T);
};
template <>
struct Signature<void> {
  using type = void(std::exception_ptr);
};

// The value a blocking call delivers: its result, or the exception it threw.
template <class R>
struct Outcome {
  std::exception_ptr error;
  std::optional<R> value;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};

// Shared between the pool job, the cancellation handler and nobody else:
// whichever of the two comes first takes the handler and completes it.
template <class Handler, class R>
struct BlockingOp {
  std::shared_ptr<Core> core;  // keeps the context alive for the completion
  std::mutex mutex;
  std::optional<Handler> handler;  // declared after `core`: destroyed first

  void complete(Outcome<R> outcome) {
    std::optional<Handler> h;
    {
      std::lock_guard lock(mutex);
      if (!handler) return;
      h.emplace(std::move(*handler));
      handler.reset();
    }
    auto ex = asio::get_associated_executor(*h, context(*core).get_executor());
    asio::post(ex, [h = std::move(*h), outcome = std::move(outcome)]() mutable {
      if constexpr (std::is_void_v<R>) {
        std::move(h)(outcome.error);
      } else if (outcome.error) {
        std::move(h)(outcome.error, R{});
      } else {
        std::move(h)(nullptr, std::move(*outcome.value));
      }
    });
  }
};

// One wait of async_wait_until: a timer on the waiter's executor that
// expires when the clock reaches the deadline. A clock of real time sets the
// timer's expiry; one of virtual time moves the expiry to the earliest point
// when it wakes the wait, which ends a pending wait with operation_aborted as
// a cancellation does, so the wait also keeps which of the two came first.
class ClockWait {
 public:
  explicit ClockWait(const asio::any_io_executor& ex) : timer(ex, Clock::time_point::max()) {}

  asio::steady_timer timer;

  // From the cancellation slot: ends the wait as cancelled unless the
  // clock's wake-up came first.
  void cancel();
  // From the clock's wake-up, on the timer's executor: ends the wait as
  // reached unless a cancellation came first.
  void reach();
  // Whether the wait that ended with `ec` saw the deadline come.
  bool deadline_reached(std::error_code ec) const;

 private:
  enum class End { open, reached, cancelled };
  std::atomic<End> end_{End::open};
};

// A wait on `ex` for `clock` to reach `deadline`.
std::shared_ptr<ClockWait> clock_wait(const asio::any_io_executor& ex, const Clock& clock,
                                      Clock::time_point deadline);

template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

inline std::exception_ptr aborted_error() {
  return std::make_exception_ptr(asio::system_error(asio::error::operation_aborted));
}

template <class R>
Outcome<R> failed_outcome(std::exception_ptr error) {
  Outcome<R> o;
  o.error = std::move(error);
  return o;
}

}  // namespace detail

}  // namespace zorv_pellux_common::runtime
