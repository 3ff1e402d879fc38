// AsyncMutex: one holder, waiters served in the order they asked, a
// cancelled waiter leaves the queue.
#include "common/runtime/async_mutex.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/system_error.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/runtime/runtime.h"
#include "eventually.h"

namespace zorv_pellux_common::runtime {
namespace {

using pellux_testing::eventually;

// Uses four worker threads, so waiters could run in parallel if the lock did not keep them apart.
TEST(AsyncMutex, WaitersAreServedInTheOrderTheyAskedOnAManyThreadRuntime) {
  runtime::Runtime rt(zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 4});
  AsyncMutex mutex;
  std::mutex order_lock;
  std::vector<int> order;
  std::atomic<int> holders{0};
  std::atomic<int> most_holders{0};

  std::promise<void> release_first;
  auto first_released = release_first.get_future().share();
  std::atomic<bool> first_holds{false};
  auto first = [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    first_holds = true;
    // Blocks a worker on purpose: the others must queue, not spin.
    first_released.wait();
  };
  auto waiter = [&](int id) -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    const int now = ++holders;
    int seen = most_holders.load();
    // A compare-exchange loop raises most_holders to the highest concurrent count ever seen.
    while (now > seen && !most_holders.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard lock(order_lock);
      order.push_back(id);
    }
    --holders;
  };

  auto held = rt.spawn(first(), asio::use_future);
  ASSERT_TRUE(eventually([&] { return first_holds.load(); }));
  std::vector<std::future<void>> waiting;
  for (int id = 1; id <= 6; ++id) {
    waiting.push_back(rt.spawn(waiter(id), asio::use_future));
    // Each waiter is spawned only after the previous one is counted in the queue, so its place,
    // and therefore the expected order, is fixed at 1 to 6.
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(id); }));
  }
  release_first.set_value();
  held.get();
  for (auto& w : waiting) w.get();

  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // A peak of one holder shows that no two waiters held the lock at once.
  EXPECT_EQ(most_holders.load(), 1);
  EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheQueueAndTheNextOneGetsTheLock) {
  // A single-threaded io_context driven by hand, so each step runs only when run_ready is called.
  asio::io_context io;
  // Runs what is ready; poll() stops the context when it runs dry.
  auto run_ready = [&io] {
    io.restart();
    io.poll();
  };
  AsyncMutex mutex;
  std::vector<std::string> events;
  // Kept outside the coroutine so the lock stays held after take() finishes.
  std::optional<AsyncMutex::Guard> held;

  auto take = [&]() -> asio::awaitable<void> { held.emplace(co_await mutex.lock()); };
  auto wait_for = [&](std::string name) -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    events.push_back(name + " locked");
  };

  asio::co_spawn(io, take(), asio::detached);
  run_ready();
  ASSERT_TRUE(held && held->owns_lock());

  asio::cancellation_signal cancel;
  auto cancelled =
      asio::co_spawn(io, wait_for("cancelled"), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  auto next = asio::co_spawn(io, wait_for("next"), asio::use_future);
  run_ready();
  ASSERT_EQ(mutex.waiting(), 2u);

  // Cancelling the first waiter drops the queue from 2 to 1, and its future rethrows
  // operation_aborted.
  cancel.emit(asio::cancellation_type::all);
  run_ready();
  EXPECT_EQ(mutex.waiting(), 1u);
  try {
    cancelled.get();
    ADD_FAILURE() << "a cancelled lock() must not end normally";
  } catch (const asio::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }

  // Releasing the guard hands the lock to "next". The cancelled task never records an event.
  held.reset();
  run_ready();
  next.get();
  EXPECT_EQ(events, (std::vector<std::string>{"next locked"}));

  // Free again: an uncontended lock() does not wait.
  auto again = asio::co_spawn(io, wait_for("again"), asio::use_future);
  run_ready();
  again.get();
  EXPECT_EQ(events.back(), "again locked");
}

TEST(AsyncMutex, PlacesTakenInOrderAreServedInOrderWhoeverWaitsFirst) {
  asio::io_context io;
  auto run_ready = [&io] {
    io.restart();
    io.poll();
  };
  AsyncMutex mutex;
  std::vector<int> served;
  // With the lock free, this ticket holds it from enqueue onward, before anyone waits.
  auto first = mutex.enqueue();  // free: held at once
  std::vector<AsyncMutex::Ticket> places;
  for (int i = 1; i <= 3; ++i) places.push_back(mutex.enqueue());
  EXPECT_EQ(mutex.waiting(), 3u);

  auto serve = [&](AsyncMutex::Ticket turn, int id) -> asio::awaitable<void> {
    auto guard = co_await AsyncMutex::wait(std::move(turn));
    served.push_back(id);
  };
  // The tasks start waiting in the reverse order of their places.
  for (int i = 3; i >= 1; --i) asio::co_spawn(io, serve(std::move(places[i - 1]), i), asio::detached);
  places.clear();
  run_ready();
  EXPECT_TRUE(served.empty());
  // Ticket 0 waits without suspending, and each released guard hands the lock to the next oldest
  // place: 0, 1, 2, 3.
  asio::co_spawn(io, serve(std::move(first), 0), asio::detached);
  run_ready();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
}

TEST(AsyncMutex, AnUnusedPlaceLeavesTheQueueOrPassesTheLockOn) {
  AsyncMutex mutex;
  {
    auto held = mutex.enqueue();
    auto skipped = mutex.enqueue();
    EXPECT_EQ(mutex.waiting(), 1u);
  }  // `skipped` leaves the queue, then `held` frees the lock
  EXPECT_EQ(mutex.waiting(), 0u);

  asio::io_context io;
  bool locked = false;
  auto take = [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    locked = true;
  };
  asio::co_spawn(io, take(), asio::detached);
  // A free lock lets lock() finish in one poll.
  io.poll();
  EXPECT_TRUE(locked);
}

}  // namespace
}  // namespace zorv_pellux_common::runtime
