#include "common/base/clock.h"

#include <time.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

namespace zorv_pellux_common {
namespace {

class RealClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  wall_time_point wall_now() const override { return std::chrono::system_clock::now(); }

  LocalDate today() const override {
    // The log file writer asks before every line; converting once per second
    // keeps the time-zone lookup off the common road.
    thread_local std::time_t cached_second = -1;
    thread_local LocalDate cached;
    const std::time_t second = std::chrono::system_clock::to_time_t(wall_now());
    if (second != cached_second) {
      std::tm tm{};
      localtime_r(&second, &tm);
      cached = LocalDate{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
      cached_second = second;
    }
    return cached;
  }

  void sleep_for(duration d) const override {
    if (d <= duration::zero()) return;
    // An absolute deadline makes a sleep interrupted by a signal resume for
    // exactly the time that is left.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    deadline.tv_nsec += static_cast<long>(ns % 1'000'000'000);
    if (deadline.tv_nsec >= 1'000'000'000) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1'000'000'000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }

  bool wake_at(time_point, std::weak_ptr<const void>, std::function<void()>) const override { return false; }
};

}  // namespace

std::string compact_date(const LocalDate& date) {
  return fmt::format("{:04}{:02}{:02}", date.year, date.month, date.day);
}

std::shared_ptr<const Clock> real_clock() {
  static const auto clock = std::make_shared<const RealClock>();
  return clock;
}

}  // namespace zorv_pellux_common
