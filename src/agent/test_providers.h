// Stand-in posture providers for the agent's tests and its test program.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "agent/provider/provider.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent::testing {

// Answers at once with a fixed outcome.
class FixedProvider : public provider::PostureProvider {
 public:
  FixedProvider(agent::Provider type, provider::CollectResult outcome,
                std::chrono::milliseconds limit = std::chrono::milliseconds(2000))
      : type_(type), outcome_(std::move(outcome)), limit_(limit) {}

  asio::awaitable<provider::CollectResult> collect() const override {
    ++calls_;
    co_return outcome_;
  }
  std::optional<provider::CollectResult> collect_now() const override {
    ++calls_;
    return outcome_;
  }
  agent::Provider provider_type() const override { return type_; }
  std::chrono::milliseconds timeout() const override { return limit_; }

  int calls() const { return calls_; }

 private:
  agent::Provider type_;
  provider::CollectResult outcome_;
  std::chrono::milliseconds limit_;
  mutable std::atomic<int> calls_{0};
};

// Waits `delay` (forever by default) before answering with `token`. Counts the
// collections that are still running, so a test can see that an abandoned one
// was ended rather than left behind.
class SlowProvider : public provider::PostureProvider {
 public:
  SlowProvider(agent::Provider type, std::chrono::milliseconds limit,
               std::chrono::milliseconds delay = std::chrono::hours(24), std::string token = "eyJslow")
      : type_(type), limit_(limit), delay_(delay), token_(std::move(token)) {}

  asio::awaitable<provider::CollectResult> collect() const override {
    Running running(running_);
    co_await zorv_pellux_common::runtime::sleep_for(delay_, *zorv_pellux_common::real_clock());
    co_return token_;
  }
  agent::Provider provider_type() const override { return type_; }
  std::chrono::milliseconds timeout() const override { return limit_; }

  int running() const { return running_; }

 private:
  struct Running {
    explicit Running(std::atomic<int>& n) : n_(n) { ++n_; }
    ~Running() { --n_; }
    std::atomic<int>& n_;
  };

  agent::Provider type_;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds delay_;
  std::string token_;
  mutable std::atomic<int> running_{0};
};

}  // namespace ovra_vpn_client_agent::testing
