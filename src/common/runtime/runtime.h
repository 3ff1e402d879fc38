// The asynchronous runtime a process runs its work on.
//
// What callers may rely on:
// - An Asio io_context run by `worker_threads` threads (by default one per
//   CPU the process may run on, at least kMinWorkers). Work is written as asio::awaitable coroutines and started with
//   spawn(); each spawned task runs on a strand of its own, so one task never
//   runs on two threads at once while different tasks run in parallel.
// - run_blocking() moves a blocking call onto a separate pool of threads (grown
//   on demand, idle threads retire), so the workers stay free. Awaiting it is
//   cancellable: a cancelled wait ends at once with operation_aborted while the
//   call itself finishes in the background and its result is dropped. So the
//   call must own what it uses (by value or shared_ptr), never refer to the
//   awaiting coroutine's locals.
// - An exception escaping a spawned task is handed to the task failure
//   reporter (the crash reporter installs one that reports it as a panic,
//   with the place of the spawn call as its location; without one it is
//   logged) and to the task's completion handler; it never ends the process.
// - shutdown() cancels every task, gives them at most `grace` to finish, stops
//   the context and returns. It never joins a thread: a worker or pool thread
//   stuck in a blocking call is left to finish on its own, and the internals
//   it touches stay alive until it does. Tasks that have not ended by then
//   take their cancellation on the last worker in the background, for a few
//   seconds at most, so that whoever waits for one gets operation_aborted.
// - Sleeps and time limits run on the Clock their caller names, the real one
//   unless a test gives virtual time (common/base/clock.h); so do the
//   runtime's own waits, on the clock it was made with.
// - The Runtime object must outlive the calls made on it (including
//   run_blocking from inside tasks); work in flight never depends on it.
//
// g++ 12, our compiler, mishandles aggregate initialization in coroutines: in
// a statement that contains co_await, an object built by aggregate
// initialization (a struct without constructors written `Holder{p}`, `{a, b}`
// for such a parameter, a lambda with captures, or an aggregate whose own
// initializer holds the co_await) is duplicated in the coroutine frame without
// its copy constructor, and both copies are destroyed. That happens whether
// or not the awaited operation fails: a captured shared_ptr is released twice,
// a string freed twice. Build such an object as a named local before the
// co_await (`auto job = [p] { ... }; co_await rt.run_blocking(job);`). Classes
// with constructors (std::string, std::function, shared_ptr, protobuf
// messages) and lambdas that capture nothing or only references are safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "common/base/clock.h"
#include "common/runtime/runtime_internal.h"

namespace zorv_pellux_common::runtime {

// Two, so that a task in a long step of its own never holds the others' time
// limits on a process confined to one CPU.
inline constexpr std::size_t kMinWorkers = 2;

// The default number of workers: one per CPU this process may run on (its
// CPU affinity where the system has one, the machine's CPUs otherwise; a
// process confined to N CPUs gains nothing from more), at least kMinWorkers.
std::size_t default_worker_count();

struct Options {
  // 0 means default_worker_count().
  std::size_t worker_threads = 0;
  // Upper bound of the blocking pool; further calls queue.
  std::size_t max_blocking_threads = 64;
  // How long an idle blocking-pool thread waits for work before it ends.
  std::chrono::milliseconds blocking_keep_alive{10'000};
};


// Reports an exception that escaped a spawned task started at `spawned_at`;
// returns whether it did. The runtime sits below the crash reporter, which
// installs its own; a task failure that no reporter takes is logged.
using TaskFailureReporter = bool (*)(std::exception_ptr error, const std::source_location& spawned_at) noexcept;

// Installs `reporter` for every runtime of the process (null removes it).
void set_task_failure_reporter(TaskFailureReporter reporter) noexcept;

// The result of with_time_limit when the limit came first.
struct TimedOut {};

class Runtime {
 public:
  using executor_type = asio::io_context::executor_type;

  // Starts the workers; runs with fewer when some cannot be started, and
  // throws std::system_error only when none can. `clock` times the runtime's
  // own waits: the grace of a shutdown, the unwinding after it and the
  // keep-alive of idle blocking-pool threads.
  explicit Runtime(std::shared_ptr<const Clock> clock, Options options = {});
  // Shuts down without grace.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  executor_type get_executor() const;
  std::size_t worker_count() const { return workers_; }
  bool is_shut_down() const;

  // Starts `task` on its own strand. `token` receives (exception_ptr, T) — or
  // (exception_ptr) for a void task — on its associated executor; a task
  // started after shutdown completes at once with operation_aborted.
  template <class T, class Token>
  auto spawn(asio::awaitable<T> task, Token&& token,
             std::source_location where = std::source_location::current()) {
    using Sig = typename detail::Signature<T>::type;
    return asio::async_initiate<Token, Sig>(
        [core = core_, where](auto handler, asio::awaitable<T> task) {
          // Until the task is queued, keeps a stopped context's last worker
          // from taking the context for idle and giving up on the task.
          auto work = asio::make_work_guard(detail::context(*core));
          auto entry = detail::register_task(core);
          if (!entry) {
            using HandlerEx = asio::associated_executor_t<decltype(handler), executor_type>;
            [[maybe_unused]] auto ex =
                asio::get_associated_executor(handler, detail::context(*core).get_executor());
            auto fail = [h = std::move(handler)]() mutable {
              if constexpr (std::is_void_v<T>) {
                std::move(h)(detail::aborted_error());
              } else {
                std::move(h)(detail::aborted_error(), T{});
              }
            };
            if constexpr (std::is_same_v<HandlerEx, executor_type>) {
              fail();  // our own context no longer runs anything
            } else {
              asio::post(ex, std::move(fail));
            }
            return;
          }
          auto strand = entry->strand;
          auto slot = entry->signal.slot();
          auto done = [core, entry, h = std::move(handler)](std::exception_ptr e, auto&&... value) mutable {
            detail::unregister_task(*core, entry->id);
            auto ex = asio::get_associated_executor(h, entry->strand);
            asio::dispatch(ex, [h = std::move(h), e, ... v = std::forward<decltype(value)>(value)]() mutable {
              std::move(h)(e, std::move(v)...);
            });
          };
          // From a worker, co_spawn may run the task's first steps inline:
          // no lock of ours is held here.
          try {
            asio::co_spawn(strand, detail::guarded(std::move(task), where),
                           asio::bind_cancellation_slot(slot, std::move(done)));
          } catch (...) {
            detail::unregister_task(*core, entry->id);
            throw;
          }
          detail::task_started(*core, entry);
        },
        token, std::move(task));
  }

  // Starts `task` without waiting for it; a failure is only reported.
  template <class T>
  void spawn(asio::awaitable<T> task, std::source_location where = std::source_location::current()) {
    if constexpr (std::is_void_v<T>) {
      spawn(std::move(task), [](std::exception_ptr) {}, where);
    } else {
      spawn(std::move(task), [](std::exception_ptr, T) {}, where);
    }
  }

  // Runs `task` and blocks the calling thread until it ends; rethrows its
  // exception. Never call it from a worker thread of this runtime.
  template <class T>
  T block_on(asio::awaitable<T> task, std::source_location where = std::source_location::current()) {
    return spawn(std::move(task), asio::use_future, where).get();
  }

  // Runs the blocking call `f` on the blocking pool; see the header comment
  // for cancellation. An exception thrown by `f` is rethrown to the awaiter.
  // A lambda that owns something (a shared_ptr, a string) must be a named
  // object, not written inside the co_await: see the g++ 12 note above.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
    using R = std::invoke_result_t<F&>;
    using Sig = typename detail::Signature<R>::type;
    return asio::async_initiate<const asio::use_awaitable_t<>&, Sig>(
        [core = core_](auto handler, F f) {
          using Handler = decltype(handler);
          auto op = std::make_shared<detail::BlockingOp<Handler, R>>();
          op->core = core;
          auto slot = asio::get_associated_cancellation_slot(handler);
          op->handler.emplace(std::move(handler));
          if (slot.is_connected()) {
            // May be called after completion (the slot is not ours to clear
            // from a pool thread); complete() then finds nothing to do.
            slot.assign([weak = std::weak_ptr(op)](asio::cancellation_type) {
              if (auto op = weak.lock()) op->complete(detail::failed_outcome<R>(detail::aborted_error()));
            });
          }
          detail::submit_blocking(core, [op, f = std::move(f)](std::exception_ptr refused) mutable {
            if (refused) {
              op->complete(detail::failed_outcome<R>(std::move(refused)));
              return;
            }
            detail::Outcome<R> outcome;
            try {
              if constexpr (std::is_void_v<R>) {
                f();
              } else {
                outcome.value.emplace(f());
              }
            } catch (...) {
              outcome.error = std::current_exception();
            }
            op->complete(std::move(outcome));
          });
        },
        asio::use_awaitable, std::move(f));
  }

  // Cancels every task, waits at most `grace` for them to end, then stops the
  // context (see the header comment for the tasks still running). Returns
  // without joining any thread. Later calls do nothing.
  void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

 private:
  std::shared_ptr<detail::Core> core_;
  std::size_t workers_ = 0;
};

// Waits, without blocking a thread, until `clock` reaches `deadline`: an
// asio operation completing with void(std::error_code) on `ex`, which must be
// the executor of the caller (its strand when it has one). No error when the
// deadline came; operation_aborted when the wait was cancelled first through
// the cancellation slot of `token`. A deadline of time_point::max() never
// comes, on any clock. `clock` must outlive the wait.
template <class Token>
auto async_wait_until(const asio::any_io_executor& ex, const Clock& clock, Clock::time_point deadline,
                      Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [](auto handler, std::shared_ptr<detail::ClockWait> wait) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr(wait)](asio::cancellation_type) {
            if (auto w = weak.lock()) w->cancel();
          });
        }
        asio::steady_timer& waiting = wait->timer;
        // The slot is left as it is: its owner may be gone by the time this
        // runs, and the handler it keeps only holds the wait weakly.
        waiting.async_wait([wait = std::move(wait), h = std::move(handler)](std::error_code ec) mutable {
          std::move(h)(wait->deadline_reached(ec) ? std::error_code() : ec);
        });
      },
      token, detail::clock_wait(ex, clock, deadline));
}

// Suspends the calling coroutine until `clock` reaches `deadline`; a
// cancellation ends it with operation_aborted, as every asio wait.
asio::awaitable<void> sleep_until(const Clock& clock, Clock::time_point deadline);

// Suspends the calling coroutine for `duration` on `clock`.
asio::awaitable<void> sleep_for(Clock::duration duration, const Clock& clock);

// Runs `op` with a time limit on `clock`: its result, or TimedOut when
// `limit` passed first, in which case `op` has been cancelled (and has ended).
template <class T>
asio::awaitable<std::expected<T, TimedOut>> with_time_limit(asio::awaitable<T> op, Clock::duration limit,
                                                            const Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  if constexpr (std::is_void_v<T>) {
    auto result = co_await (std::move(op) || sleep_for(limit, clock));
    if (result.index() == 1) co_return std::unexpected(TimedOut{});
    co_return std::expected<void, TimedOut>{};
  } else {
    // Boxed so that a variant result is not merged into the race's variant.
    auto result = co_await (detail::boxed(std::move(op)) || sleep_for(limit, clock));
    if (result.index() == 1) co_return std::unexpected(TimedOut{});
    co_return std::move(*std::get<0>(result));
  }
}

// The process-wide runtime: the current one, created with default options on
// the real clock unless one exists that has not been shut down. Null only when no thread
// can be started.
std::shared_ptr<Runtime> process_runtime();

}  // namespace zorv_pellux_common::runtime
