// A settable clock for logging tests: the wall time and the local date move
// only when the test moves them.
#pragma once

#include <chrono>
#include <mutex>

#include "common/logging/clock.h"

namespace pellux_testing {

class FakeLogClock : public zorv_pellux_common::logging::Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using LocalDate = zorv_pellux_common::logging::LocalDate;

  FakeLogClock(TimePoint now, LocalDate today) : now_(now), today_(today) {}

  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  LocalDate today() const override {
    std::lock_guard lock(mu_);
    return today_;
  }
  void set(TimePoint now, LocalDate today) {
    std::lock_guard lock(mu_);
    now_ = now;
    today_ = today;
  }
  void set_today(LocalDate today) {
    std::lock_guard lock(mu_);
    today_ = today;
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_;
  LocalDate today_;
};

}  // namespace pellux_testing
