// The time source of the runs' waits (the daemon's 60 s, the agents' 5 s,
// the install folder watch of 65 s, the pause after stopping the GUI).
// Product code uses SteadyClock; tests put a clock of their own in its place.
#pragma once

#include <chrono>

namespace ovra_client_vpn_uninstaller {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // A monotonic reading.
  virtual time_point now() = 0;
  // Blocks the calling thread for `d`; a signal does not cut the sleep short.
  virtual void sleep_for(duration d) = 0;
};

class SteadyClock final : public Clock {
 public:
  time_point now() override;
  void sleep_for(duration d) override;
};

}  // namespace ovra_client_vpn_uninstaller
