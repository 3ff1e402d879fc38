#include "common/logging/clock.h"

#include <ctime>

#include <fmt/format.h>

namespace zorv_pellux_common::logging {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }

  LocalDate today() const override {
    // The file writer asks before every line; converting once per second keeps
    // the time-zone lookup off the common road.
    thread_local std::time_t cached_second = -1;
    thread_local LocalDate cached;
    const std::time_t second = std::chrono::system_clock::to_time_t(now());
    if (second != cached_second) {
      std::tm tm{};
      localtime_r(&second, &tm);
      cached = LocalDate{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
      cached_second = second;
    }
    return cached;
  }
};

}  // namespace

std::string compact_date(const LocalDate& date) {
  return fmt::format("{:04}{:02}{:02}", date.year, date.month, date.day);
}

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace zorv_pellux_common::logging
