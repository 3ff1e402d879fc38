/*
 * Records the service's exit code and its end under one mutex and wakes the main thread, whose
 * wait() returns the ended code or, once the deadline passes, the latest known code.
 */
#include "agent/service_end.h"

namespace ovra_vpn_client_agent {

void ServiceEnd::exit_code_known(int code) {
  {
    std::lock_guard lock(mu_);
    // Only the first code stamps the time, so later codes never push the deadline back.
    if (!known_at_) known_at_ = clock_->now();
    known_code_ = code;
  }
  changed_.notify_all();
}

void ServiceEnd::ended(int code) {
  {
    std::lock_guard lock(mu_);
    ended_code_ = code;
  }
  changed_.notify_all();
}

ServiceEnd::Outcome ServiceEnd::wait() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return ended_code_ || known_at_; });
  if (!ended_code_) {
    const auto deadline = *known_at_ + limit_;
    zorv_pellux_common::wait_until(changed_, lock, *clock_, deadline, [&] { return ended_code_.has_value(); });
  }
  if (ended_code_) return {*ended_code_, true};
  return {known_code_, false};
}

}  // namespace ovra_vpn_client_agent
