/*
 * Supplies the product Clock: now() reads std::chrono::steady_clock, and sleep_until waits on an
 * asio steady_timer bound to the awaiting coroutine's executor.
 */
#include "daemon_sdk/clock.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zorv_pellux_client_daemon_sdk {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  asio::awaitable<void> sleep_until(time_point deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  // Built once on the first call; every caller shares this instance.
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace zorv_pellux_client_daemon_sdk
