// The time sources of the logging facility, injectable so that day changes,
// file ages and line times can be tested without waiting.
#pragma once

#include <chrono>
#include <compare>
#include <memory>
#include <string>

namespace zorv_pellux_common::logging {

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
  virtual ~Clock() = default;
  // The wall-clock time now.
  virtual std::chrono::system_clock::time_point now() const = 0;
  // The local calendar date now.
  virtual LocalDate today() const = 0;
};

// The system's clock and local time zone.
std::shared_ptr<const Clock> system_clock();

}  // namespace zorv_pellux_common::logging
