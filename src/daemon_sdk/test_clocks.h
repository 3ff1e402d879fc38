// Clocks for tests of the client's waits (see clock.h). Header-only; used by
// the *_test.cc files of this folder.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/redirect_error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "daemon_sdk/clock.h"

namespace pellux_testing {

using zorv_pellux_client_daemon_sdk::Clock;

// Virtual time that jumps: each wait ends at once, with the clock moved to
// the wait's deadline plus the next queued overrun (zero when none is queued).
// Records how long each wait was asked to last.
class JumpingClock final : public Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  asio::awaitable<void> sleep_until(time_point deadline) override {
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(deadline - now_);
      Clock::duration overrun{};
      if (!overruns_.empty()) {
        overrun = overruns_.front();
        overruns_.pop_front();
      }
      now_ = std::max(now_, deadline) + overrun;
    }
    // Still suspend, as a real wait does.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }

  // The next waits each end this much later than asked.
  void queue_overrun(Clock::duration overrun) {
    std::lock_guard lock(mutex_);
    overruns_.push_back(overrun);
  }
  // Moves the clock by hand (a negative step makes it go back).
  void step(Clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  std::vector<Clock::duration> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // Virtual time since the clock was made.
  Clock::duration elapsed() const { return now() - time_point{}; }

 private:
  mutable std::mutex mutex_;
  time_point now_{};
  std::deque<Clock::duration> overruns_;
  std::vector<Clock::duration> waits_;
};

// Virtual time that moves only when the test advances it; waits end when the
// clock reaches their deadline, or when they are cancelled.
class ManualClock final : public Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  asio::awaitable<void> sleep_until(time_point deadline) override {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, deadline);
    {
      std::lock_guard lock(mutex_);
      if (now_ >= deadline) co_return;
      waiters_.push_back(waiter);
    }
    changed_.notify_all();
    // The timer never expires by itself; advance() cancels it on its own
    // executor once the deadline is reached. A cancellation from the awaiting
    // coroutine also ends it, and then the wait fails as asio waits do.
    asio::error_code ignored;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    bool fired = false;
    {
      std::lock_guard lock(mutex_);
      fired = waiter->fired;
      std::erase(waiters_, waiter);
    }
    changed_.notify_all();
    if (!fired) throw asio::system_error(asio::error::operation_aborted);
  }

  void advance_to(time_point to) {
    std::lock_guard lock(mutex_);
    now_ = to;
    for (auto& waiter : waiters_) {
      if (!waiter->fired && waiter->deadline <= now_) {
        waiter->fired = true;
        asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
      }
    }
  }
  void advance(Clock::duration by) { advance_to(now() + by); }

  // Blocks the test thread until `count` waits are pending; false after a
  // generous real-time bound (a hang guard, not a timing assumption).
  bool wait_for_waiters(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return pending_locked() == count; });
  }
  // Deadlines of the pending waits.
  std::vector<time_point> pending_deadlines() const {
    std::lock_guard lock(mutex_);
    std::vector<time_point> out;
    for (const auto& w : waiters_) {
      if (!w->fired) out.push_back(w->deadline);
    }
    return out;
  }

 private:
  struct Waiter {
    Waiter(const asio::any_io_executor& ex, time_point d)
        : timer(ex, std::chrono::steady_clock::time_point::max()), deadline(d) {}
    asio::steady_timer timer;
    time_point deadline;
    bool fired = false;
  };
  std::size_t pending_locked() const {
    return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                                  [](const auto& w) { return !w->fired; }));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_{};
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace pellux_testing
