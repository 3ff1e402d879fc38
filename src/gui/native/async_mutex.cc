#include "gui/native/async_mutex.h"

#include <algorithm>
#include <system_error>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ovra_client_vpn_gui_native {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(state_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiter = std::make_shared<Waiter>(executor);
    waiters_.push_back(waiter);
  }
  // The wait ends with operation_aborted both when unlock() wakes us and when
  // the task is cancelled; only the flag tells which.
  std::error_code ignored;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  {
    std::lock_guard lock(state_);
    if (waiter->granted) co_return Guard(this);
    std::erase(waiters_, waiter);
  }
  throw asio::system_error(asio::error::operation_aborted);
}

void AsyncMutex::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(state_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
    next->granted = true;
  }
  // The timer is only ever touched on its own executor.
  asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_);
  return waiters_.size();
}

}  // namespace ovra_client_vpn_gui_native
