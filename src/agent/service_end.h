// The main thread's wait for the end of the agent's service.
//
// The service's exit code is known before everything it started has ended:
// shutting gRPC's server down and destroying it wait for gRPC's own threads,
// which under a thread limit may never have started. So the wait has two
// parts. Until the code is known it lasts as long as the service does. Once
// the code is known (exit_code_known(), from any thread; the latest code
// counts), the service gets at most `limit` more to end; then the wait ends
// without it and the caller ends the process with that code.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/base/clock.h"

namespace ovra_vpn_client_agent {

class ServiceEnd {
 public:
  ServiceEnd(std::shared_ptr<const zorv_pellux_common::Clock> clock, zorv_pellux_common::Clock::duration limit)
      : clock_(std::move(clock)), limit_(limit) {}

  void exit_code_known(int code);
  // The service has ended with `code`.
  void ended(int code);

  struct Outcome {
    int code = 0;
    // False when the service was left running after the limit.
    bool ended = false;
  };
  Outcome wait();

 private:
  const std::shared_ptr<const zorv_pellux_common::Clock> clock_;
  const zorv_pellux_common::Clock::duration limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_: all below.
  std::optional<zorv_pellux_common::Clock::time_point> known_at_;
  int known_code_ = 0;
  std::optional<int> ended_code_;
};

}  // namespace ovra_vpn_client_agent
