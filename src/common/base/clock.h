// The process's one source of time: monotonic readings for deadlines, the
// wall clock and the local date for what is written down, and waiting.
// Every unit that reads the time or waits takes a Clock, so that tests can
// put virtual time in its place (tests/support/fake_clock.h) and ten seconds
// of polling or a sixty-second deadline pass in no time.
#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zorv_pellux_common {

// A calendar date in the system's local time zone.
struct LocalDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;

  friend auto operator<=>(const LocalDate&, const LocalDate&) = default;
};

// "YYYYMMDD".
std::string compact_date(const LocalDate& date);

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  using wall_time_point = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // A monotonic reading.
  virtual time_point now() const = 0;
  // The wall-clock time now.
  virtual wall_time_point wall_now() const = 0;
  // The local calendar date now.
  virtual LocalDate today() const = 0;

  // Blocks the calling thread for `d`; a signal does not cut the sleep short.
  virtual void sleep_for(duration d) const = 0;

  // For waits that must not block a thread (the runtime's awaitable sleep).
  // A clock of real time answers false and calls nothing: its monotonic
  // readings are the steady clock's, so a system timer set to `deadline`
  // serves. A clock of virtual time answers true and calls `wake` once, from
  // any thread, when its time reaches `deadline` (at once when it has);
  // `waiter` expires when the wait is given up before that.
  virtual bool wake_at(time_point deadline, std::weak_ptr<const void> waiter, std::function<void()> wake) const = 0;
};

// The system's monotonic and wall clocks and local time zone.
std::shared_ptr<const Clock> real_clock();

// Waits on `cv`, `lock` held as for condition_variable::wait, until `done()`
// holds or `clock` reaches `deadline`; returns done(). Whoever makes done()
// true notifies `cv` (all of its waiters: one may be leaving at its deadline).
// On a clock of real time this is the steady clock's wait_until. A clock of
// virtual time is told of the wait (a test sees it pending) and read every
// millisecond, since it tells no one when it moves.
template <typename Done>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const Clock& clock,
                Clock::time_point deadline, Done done) {
  if (done()) return true;
  // The readings decide, not the call-back: it may run at once, on this
  // thread and under `lock`, or after this wait has ended.
  const auto waiter = std::make_shared<char>();
  if (!clock.wake_at(deadline, waiter, [] {})) return cv.wait_until(lock, deadline, done);
  while (!done()) {
    if (clock.now() >= deadline) return done();
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zorv_pellux_common
