// The JumpCloud provider: runs JumpCloud's native messaging host, sends one
// access request and reads one length-prefixed JSON reply; what the host
// writes to standard error is logged with token-like words redacted.
//
// Each call starts its own host (retrying a program file that is busy being
// written), reads the reply and the error output together, then waits a
// grace for the host to exit and kills it when it lingers. When the registry
// abandons the call, the host is killed and reaped. The token is never logged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "agent/provider/provider.h"
#include "common/base/clock.h"

namespace ovra_vpn_client_agent::provider {

struct JumpCloudTimings {
  // Starts retried when the program file is busy, and the pause before each.
  int busy_retries = 5;
  std::chrono::milliseconds busy_retry_delay{20};
  // How long standard error is read, counted from the start of the reply read.
  std::chrono::milliseconds stderr_window{250};
  // How long the host may take to exit after the exchange, and after a kill.
  std::chrono::milliseconds exit_grace{2000};
  std::chrono::milliseconds post_kill_wait{2000};
};

class JumpCloudProvider final : public PostureProvider {
 public:
  static constexpr std::string_view kHostPath = "/opt/jc_user_ro/JumpCloudGo-Chrome";

  // `path` is the host program; the agent passes kHostPath and the default
  // timings. Tests may widen or shorten the timings. The timings' waits run
  // on `clock`.
  JumpCloudProvider(std::string path, std::shared_ptr<const zorv_pellux_common::Clock> clock,
                    JumpCloudTimings timings = {})
      : path_(std::move(path)), clock_(std::move(clock)), timings_(timings) {}

  asio::awaitable<CollectResult> collect() const override;
  agent::Provider provider_type() const override { return agent::PROVIDER_JUMPCLOUD; }
  std::chrono::milliseconds timeout() const override { return std::chrono::seconds(15); }

 private:
  std::string path_;
  std::shared_ptr<const zorv_pellux_common::Clock> clock_;
  JumpCloudTimings timings_;
};

}  // namespace ovra_vpn_client_agent::provider
