// Virtual time for tests of every unit that takes a Clock. The monotonic
// reading, the wall time and the local date are separate settings: moving one
// leaves the others where they are.
//
// Waits, blocking or not, pass in one of two ways:
// - Waits::pass (the default): each ends at once, with the monotonic reading
//   moved to its end plus the next queued overrun (zero when none is queued);
//   a blocking sleep then runs `on_sleep`.
// - Waits::held: a wait that does not block a thread ends when the test
//   moves the clock to its deadline, or when it is cancelled. Blocking sleeps
//   still pass, since a held one would stop the thread that moves the clock.
// Every wait is recorded with the time it began and how long it was to last.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/base/clock.h"

namespace pellux_testing {

class FakeClock final : public zorv_pellux_common::Clock {
 public:
  using LocalDate = zorv_pellux_common::LocalDate;
  enum class Waits { pass, held };

  struct Wait {
    duration began;  // since the clock was made
    duration length;
  };

  explicit FakeClock(Waits waits = Waits::pass) : waits_mode_(waits) {}
  FakeClock(wall_time_point wall, LocalDate today, Waits waits = Waits::pass)
      : waits_mode_(waits), wall_(wall), today_(today) {}

  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  wall_time_point wall_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  LocalDate today() const override {
    std::lock_guard lock(mutex_);
    return today_;
  }

  void sleep_for(duration d) const override {
    std::function<void()> after;
    {
      std::lock_guard lock(mutex_);
      record_locked(now_ + d);
      now_ = now_ + d + next_overrun_locked();
      after = on_sleep;
    }
    if (after) after();
  }

  bool wake_at(time_point deadline, std::weak_ptr<const void> waiter, std::function<void()> wake) const override {
    {
      std::lock_guard lock(mutex_);
      record_locked(deadline);
      if (waits_mode_ == Waits::pass) {
        now_ = std::max(now_, deadline) + next_overrun_locked();
      } else if (now_ < deadline) {
        pending_.push_back({deadline, std::move(waiter), std::move(wake)});
        changed_.notify_all();
        return true;
      }
    }
    wake();
    return true;
  }

  // Runs after each blocking sleep, with the clock already moved.
  std::function<void()> on_sleep;

  // The next waits each end this much later than asked.
  void queue_overrun(duration overrun) {
    std::lock_guard lock(mutex_);
    overruns_.push_back(overrun);
  }
  // Moves the monotonic reading (a negative step makes it go back) and ends
  // the held waits it reaches.
  void advance(duration by) { advance_to(now() + by); }
  void advance_to(time_point to) {
    std::vector<std::function<void()>> reached;
    {
      std::lock_guard lock(mutex_);
      now_ = to;
      auto it = std::stable_partition(pending_.begin(), pending_.end(),
                                      [&](const Pending& p) { return p.deadline > now_; });
      for (auto r = it; r != pending_.end(); ++r) reached.push_back(std::move(r->wake));
      pending_.erase(it, pending_.end());
      changed_.notify_all();
    }
    for (auto& wake : reached) wake();
  }
  void set_wall(wall_time_point wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }
  void set_wall(wall_time_point wall, LocalDate today) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
    today_ = today;
  }
  void set_today(LocalDate today) {
    std::lock_guard lock(mutex_);
    today_ = today;
  }

  // Monotonic time since the clock was made.
  duration elapsed() const { return now() - time_point{}; }
  std::vector<Wait> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // Deadlines of the held waits that have neither ended nor been given up.
  std::vector<time_point> pending_deadlines() const {
    std::lock_guard lock(mutex_);
    std::vector<time_point> out;
    for (const auto& p : pending_) {
      if (!p.waiter.expired()) out.push_back(p.deadline);
    }
    return out;
  }
  // Blocks the test thread until `count` held waits are pending; false after
  // a generous real-time bound (a hang guard, not a timing assumption). A
  // wait given up tells no one, so the count is looked at every millisecond.
  bool wait_for_pending(std::size_t count) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock lock(mutex_);
    while (std::chrono::steady_clock::now() < give_up) {
      const auto live = std::count_if(pending_.begin(), pending_.end(),
                                      [](const Pending& p) { return !p.waiter.expired(); });
      if (static_cast<std::size_t>(live) == count) return true;
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  struct Pending {
    time_point deadline;
    std::weak_ptr<const void> waiter;
    std::function<void()> wake;
  };

  void record_locked(time_point end) const { waits_.push_back({now_ - time_point{}, end - now_}); }
  duration next_overrun_locked() const {
    if (overruns_.empty()) return duration::zero();
    const duration overrun = overruns_.front();
    overruns_.pop_front();
    return overrun;
  }

  const Waits waits_mode_ = Waits::pass;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable time_point now_{};
  wall_time_point wall_{};
  LocalDate today_{};
  mutable std::deque<duration> overruns_;
  mutable std::vector<Wait> waits_;
  mutable std::vector<Pending> pending_;
};

}  // namespace pellux_testing
