#include "common/runtime/async_mutex.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zorv_pellux_common::runtime {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (state_) std::exchange(state_, nullptr)->unlock();
}

AsyncMutex::Ticket::~Ticket() {
  if (!state_) return;  // waited for, or moved from
  bool pass_on = true;
  if (waiter_) {
    std::lock_guard lock(state_->mutex);
    pass_on = waiter_->granted;
    if (!pass_on) std::erase(state_->waiters, waiter_);
  }
  if (pass_on) state_->unlock();
}

void AsyncMutex::State::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex);
    if (waiters.empty()) {
      locked = false;
      return;
    }
    next = std::move(waiters.front());
    waiters.pop_front();
    next->granted = true;
    // Not waiting yet: it finds the flag when it comes to wait.
    if (!next->timer) return;
  }
  // The timer is only ever touched on its own executor, where the waiting
  // task runs.
  asio::post(next->timer->get_executor(), [next] { next->timer->cancel(); });
}

AsyncMutex::Ticket AsyncMutex::enqueue() {
  std::lock_guard lock(state_->mutex);
  if (!state_->locked) {
    state_->locked = true;
    return Ticket(state_, nullptr);
  }
  auto waiter = std::make_shared<Waiter>();
  state_->waiters.push_back(waiter);
  return Ticket(state_, std::move(waiter));
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::wait(Ticket ticket) {
  // The ticket stays whole until the place is settled: should this wait be
  // destroyed half-way, its destructor gives the place up.
  if (!ticket.waiter_) co_return Guard(std::move(ticket.state_));

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  State& state = *ticket.state_;
  Waiter& waiter = *ticket.waiter_;
  {
    std::lock_guard lock(state.mutex);
    if (waiter.granted) co_return Guard(std::move(ticket.state_));
    waiter.timer.emplace(executor, asio::steady_timer::time_point::max());
  }
  // Ends with operation_aborted both when unlock() wakes us and when the
  // task is cancelled; only the flag tells which.
  std::error_code ignored;
  co_await waiter.timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  {
    std::lock_guard lock(state.mutex);
    if (waiter.granted) co_return Guard(std::move(ticket.state_));
    std::erase(state.waiters, ticket.waiter_);
  }
  ticket.state_.reset();
  throw asio::system_error(asio::error::operation_aborted);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() { co_return co_await wait(enqueue()); }

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace zorv_pellux_common::runtime
