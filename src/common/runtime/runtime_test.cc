#include "common/runtime/runtime.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/log/thread_name.h"
#include "fake_clock.h"
#include "log_capture.h"
#include "memory_use.h"

namespace zorv_pellux_common::runtime {
namespace {

using namespace std::chrono_literals;

// Far longer than any step should take: a wait that reaches it is a failure,
// never a tuning knob.
constexpr auto kSafetyLimit = 20s;

// A gate threads wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True when opened before the safety limit.
  bool wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kSafetyLimit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts arrivals and lets each arriving thread wait for `expected` of them.
class Rendezvous {
 public:
  explicit Rendezvous(int expected) : expected_(expected) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mu_);
    if (++arrived_ == expected_) cv_.notify_all();
    return cv_.wait_for(lock, kSafetyLimit, [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int expected_;
};

Options workers(std::size_t n) {
  Options o;
  o.worker_threads = n;
  return o;
}

TEST(RuntimeTest, TasksRunInParallelOnTheWorkers) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(2));
  EXPECT_EQ(rt.worker_count(), 2u);
  // Each task holds its worker until the other one has arrived: only two
  // tasks running at once on two threads can both succeed.
  Rendezvous both(2);
  auto task = [&]() -> asio::awaitable<bool> { co_return both.arrive_and_wait(); };
  auto a = rt.spawn(task(), asio::use_future);
  auto b = rt.spawn(task(), asio::use_future);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

TEST(RuntimeTest, BlockingWorkLeavesTheWorkerFree) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(1));
  Gate gate;
  // Lambdas that are coroutines must outlive their tasks: the frame refers to
  // the closure's captures.
  auto wait_at_gate = [&]() -> asio::awaitable<int> {
    co_return co_await rt.run_blocking([&] { return gate.wait() ? 7 : -1; });
  };
  auto blocked = rt.spawn(wait_at_gate(), asio::use_future);
  // The single worker still serves other tasks while the call blocks.
  EXPECT_EQ(rt.block_on([]() -> asio::awaitable<int> { co_return 42; }()), 42);
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
  gate.open();
  EXPECT_EQ(blocked.get(), 7);
}

TEST(RuntimeTest, BlockingCallsRunConcurrentlyInThePool) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(1));
  Rendezvous all(3);
  std::vector<std::future<bool>> results;
  auto meet = [&]() -> asio::awaitable<bool> {
    co_return co_await rt.run_blocking([&] { return all.arrive_and_wait(); });
  };
  for (int i = 0; i < 3; ++i) results.push_back(rt.spawn(meet(), asio::use_future));
  for (auto& r : results) EXPECT_TRUE(r.get());
}

TEST(RuntimeTest, ExceptionsOfBlockingCallsReachTheAwaiter) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(1));
  auto task = [&]() -> asio::awaitable<void> {
    co_await rt.run_blocking([]() -> void { throw std::runtime_error("disk on fire"); });
  };
  pellux_testing::LogCapture logs;
  try {
    rt.block_on(task());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk on fire");
  }
  // The escape from the task is reported, and the process carries on.
  EXPECT_FALSE(logs.events().empty());
  EXPECT_EQ(rt.block_on([]() -> asio::awaitable<int> { co_return 1; }()), 1);
}

// In a child: a blocking call once no further thread fits in the address
// space. Exits with 0 when the caller got the failure.
[[noreturn]] void blocking_call_without_room_for_a_thread() {
  Runtime rt(zorv_pellux_common::real_clock(), workers(1));
  auto call = [&]() -> asio::awaitable<int> { co_return co_await rt.run_blocking([] { return 1; }); };
  // Room for small allocations, none for the stack of another thread.
  if (!pellux_testing::limit_address_space_growth(1u << 20)) _exit(2);
  auto result = rt.spawn(call(), asio::use_future);
  if (result.wait_for(kSafetyLimit) != std::future_status::ready) _exit(3);
  try {
    result.get();
  } catch (const std::system_error&) {
    _exit(0);
  } catch (...) {
  }
  _exit(4);
}

// A blocking call that no pool thread can ever take fails, rather than
// leaving its caller waiting for a thread that never comes.
TEST(RuntimeDeathTest, BlockingCallFailsWhenNoPoolThreadCanStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(blocking_call_without_room_for_a_thread(), ::testing::ExitedWithCode(0), "");
}

TEST(RuntimeTest, TimeLimitEndsAWaitThatWouldNotEnd) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(2));
  // Shared with the blocking call, which outlives the abandoned wait.
  auto gate = std::make_shared<Gate>();
  auto never = [&]() -> asio::awaitable<bool> {
    auto wait = [gate] { return gate->wait(); };  // named: see run_blocking
    co_return co_await rt.run_blocking(wait);
  };
  auto limited = rt.block_on(with_time_limit(never(), 20ms, *real_clock()));
  EXPECT_FALSE(limited.has_value());
  gate->open();

  auto quick = rt.block_on(with_time_limit([]() -> asio::awaitable<int> { co_return 5; }(), kSafetyLimit, *real_clock()));
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(*quick, 5);

  auto quick_void = rt.block_on(with_time_limit(sleep_for(1ms, *real_clock()), kSafetyLimit, *real_clock()));
  EXPECT_TRUE(quick_void.has_value());
}

// Sleeps and time limits run on the clock they are given: a held clock ends
// them exactly when it reaches their deadline, and a cancelled one is given up.
TEST(RuntimeTest, SleepsAndTimeLimitsFollowTheirClock) {
  using pellux_testing::FakeClock;
  Runtime rt(zorv_pellux_common::real_clock(), workers(2));
  {
    FakeClock clock(FakeClock::Waits::held);
    auto slept = rt.spawn(sleep_for(5s, clock), asio::use_future);
    ASSERT_TRUE(clock.wait_for_pending(1));
    clock.advance(5s - 1ns);
    EXPECT_EQ(clock.pending_deadlines().size(), 1u);
    EXPECT_EQ(slept.wait_for(0s), std::future_status::timeout);
    clock.advance(1ns);
    EXPECT_NO_THROW(slept.get());
  }
  {
    FakeClock clock(FakeClock::Waits::held);
    auto never = [&]() -> asio::awaitable<int> {
      co_await sleep_for(24h, *real_clock());
      co_return 1;
    };
    auto limited = rt.spawn(with_time_limit(never(), 10s, clock), asio::use_future);
    ASSERT_TRUE(clock.wait_for_pending(1));
    clock.advance(10s);
    EXPECT_FALSE(limited.get().has_value());
  }
  {
    // Cancelled by a limit on the real clock.
    FakeClock clock(FakeClock::Waits::held);
    auto limited = rt.block_on(with_time_limit(sleep_until(clock, Clock::time_point{} + 1h), 1ms, *real_clock()));
    EXPECT_FALSE(limited.has_value());
    EXPECT_TRUE(clock.wait_for_pending(0));
    clock.advance(1h);
  }
  {
    // A passing clock ends each wait at once, moved to its end.
    FakeClock clock;
    rt.block_on(sleep_for(3s, clock));
    rt.block_on(sleep_until(clock, clock.now() - 1s));
    EXPECT_EQ(clock.elapsed(), 3s);
    ASSERT_EQ(clock.waits().size(), 2u);
    EXPECT_EQ(clock.waits()[0].length, 3s);
  }
}

// A wait on a clock of virtual time that is cancelled before the clock's
// wake-up has been delivered ends as cancelled, in whatever order the two
// then run; one whose deadline was delivered first has succeeded. One thread
// runs the context, so each order is set by what the test queues first.
TEST(RuntimeTest, AVirtualWaitEndsAsWhatHappenedToItFirst) {
  using pellux_testing::FakeClock;
  struct Case {
    const char* name;
    bool clock_first;   // the clock reaches the deadline before the cancellation is asked for
    bool run_between;   // the context runs what is queued between the two
    bool succeeds;
  };
  const Case cases[] = {
      {"cancelled, then the deadline", false, false, false},
      {"deadline queued, then cancelled", true, false, false},
      {"deadline delivered, then cancelled", true, true, true},
      {"cancelled and delivered, then the deadline", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    FakeClock clock(FakeClock::Waits::held);
    const auto deadline = Clock::time_point{} + 1h;
    asio::cancellation_signal cancel;
    std::optional<std::error_code> ended;
    async_wait_until(io.get_executor(), clock, deadline,
                     asio::bind_cancellation_slot(cancel.slot(), [&](std::error_code ec) { ended = ec; }));
    ASSERT_EQ(clock.pending_deadlines().size(), 1u);
    auto first = [&] { c.clock_first ? clock.advance_to(deadline) : cancel.emit(asio::cancellation_type::all); };
    auto second = [&] { c.clock_first ? cancel.emit(asio::cancellation_type::all) : clock.advance_to(deadline); };
    first();
    if (c.run_between) io.poll();
    second();
    io.poll();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, c.succeeds ? std::error_code() : std::error_code(asio::error::operation_aborted));
  }
}

// The cancelled wait keeps nothing of the callable; the pool job keeps its
// one copy until the call has run, then lets it go.
TEST(RuntimeTest, ACancelledBlockingCallReleasesItsCallableOnce) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(1));
  std::promise<void> released;
  auto gate = std::shared_ptr<Gate>(new Gate, [&released](Gate* g) {
    delete g;
    released.set_value();
  });
  auto running = std::make_shared<Gate>();
  auto race = [&]() -> asio::awaitable<std::size_t> {
    using namespace asio::experimental::awaitable_operators;
    // Named: see run_blocking. The second call ends once the first one runs,
    // and so cancels its wait.
    auto held = [gate, running] {
      running->open();
      return gate->wait();
    };
    auto until_running = [running] { return running->wait(); };
    auto first = co_await (rt.run_blocking(held) || rt.run_blocking(until_running));
    co_return first.index();
  };
  EXPECT_EQ(rt.block_on(race()), 1u);
  EXPECT_EQ(gate.use_count(), 2);  // ours and the pool job's
  gate->open();
  gate.reset();
  EXPECT_EQ(released.get_future().wait_for(kSafetyLimit), std::future_status::ready);
}

TEST(RuntimeTest, TimeLimitKeepsAVariantResultWhole) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(1));
  auto op = []() -> asio::awaitable<std::variant<int, std::string>> { co_return std::string("b"); };
  auto r = rt.block_on(with_time_limit(op(), kSafetyLimit, *real_clock()));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<std::string>(*r), "b");
}

bool is_aborted(std::future<void>& f) {
  try {
    f.get();
  } catch (const asio::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

TEST(RuntimeTest, ShutdownCancelsPendingTasks) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(2));
  // Shared with the blocking call, which outlives the cancelled wait.
  auto gate = std::make_shared<Gate>();
  Rendezvous started(3);
  auto sleep_long = [&]() -> asio::awaitable<void> {
    started.arrive_and_wait();
    co_await sleep_for(24h, *real_clock());
  };
  auto wait_at_gate = [&]() -> asio::awaitable<void> {
    started.arrive_and_wait();
    auto wait = [gate] { gate->wait(); };  // named: see run_blocking
    co_await rt.run_blocking(wait);
  };
  auto sleeper = rt.spawn(sleep_long(), asio::use_future);
  auto blocked = rt.spawn(wait_at_gate(), asio::use_future);
  ASSERT_TRUE(started.arrive_and_wait());
  rt.shutdown(kSafetyLimit);
  EXPECT_TRUE(rt.is_shut_down());
  EXPECT_TRUE(is_aborted(sleeper));
  EXPECT_TRUE(is_aborted(blocked));
  gate->open();

  auto late = rt.spawn([]() -> asio::awaitable<void> { co_return; }(), asio::use_future);
  EXPECT_TRUE(is_aborted(late));
}

asio::awaitable<void> block_worker(Rendezvous& stuck, Gate& gate) {
  stuck.arrive_and_wait();
  gate.wait();
  co_return;
}

TEST(RuntimeTest, ShutdownDoesNotWaitForAStuckWorker) {
  Gate gate;
  Rendezvous stuck(2);
  std::future<void> task;
  {
    Runtime rt(zorv_pellux_common::real_clock(), workers(1));
    // A task that blocks its worker outright: shutdown must leave it be.
    task = rt.spawn(block_worker(stuck, gate), asio::use_future);
    ASSERT_TRUE(stuck.arrive_and_wait());
    rt.shutdown(0ms);
  }  // the Runtime is gone; its worker still runs the task
  gate.open();
  // Once released the worker leaves; the task's result may or may not have
  // been delivered (the context had stopped), but the waiter is never left
  // hanging.
  EXPECT_EQ(task.wait_for(kSafetyLimit), std::future_status::ready);
}

// A shutdown without grace stops the workers before the cancelled tasks have
// had their turn; their waiters must still hear that they were cancelled.
TEST(RuntimeTest, ShutdownWithoutGraceStillEndsWaitersWithTheCancellation) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(1));
  Gate gate;
  Rendezvous stuck(2);
  auto blocker = rt.spawn(block_worker(stuck, gate), asio::use_future);
  ASSERT_TRUE(stuck.arrive_and_wait());
  // The only worker is busy: this task has not even started.
  auto sleeper = rt.spawn(sleep_for(24h, *real_clock()), asio::use_future);
  rt.shutdown(0ms);
  gate.open();
  EXPECT_TRUE(is_aborted(sleeper));
  EXPECT_EQ(blocker.wait_for(kSafetyLimit), std::future_status::ready);
}

// The runtime's own waits run on the clock it was made with: a shutdown's
// grace ends when that clock reaches it, and an idle pool thread retires when
// its keep-alive has passed there.
TEST(RuntimeTest, ShutdownGraceAndPoolKeepAliveFollowTheRuntimesClock) {
  using pellux_testing::FakeClock;
  auto clock = std::make_shared<FakeClock>(FakeClock::Waits::held);
  Options options = workers(1);
  options.blocking_keep_alive = 1h;
  Runtime rt(clock, options);
  auto pool_thread = [] { return logging::thread_name() == "runtime-blocking"; };
  ASSERT_TRUE(rt.block_on(rt.run_blocking(pool_thread)));
  // Idle now, the pool thread waits for work until an hour has passed.
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(1h);
  ASSERT_TRUE(clock->wait_for_pending(0));

  Gate gate;
  Rendezvous stuck(2);
  auto blocker = rt.spawn(block_worker(stuck, gate), asio::use_future);
  ASSERT_TRUE(stuck.arrive_and_wait());
  auto shut_down = std::async(std::launch::async, [&] { rt.shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(24h)); });
  ASSERT_TRUE(clock->wait_for_pending(1));
  EXPECT_EQ(shut_down.wait_for(0s), std::future_status::timeout);
  clock->advance(24h);
  EXPECT_EQ(shut_down.wait_for(kSafetyLimit), std::future_status::ready);
  gate.open();
  EXPECT_EQ(blocker.wait_for(kSafetyLimit), std::future_status::ready);
}

// A task may start another one from its worker and wait for it, however
// quickly the other one ends.
TEST(RuntimeTest, TasksStartTasksAndWaitForThem) {
  Runtime rt(zorv_pellux_common::real_clock(), workers(2));
  auto child = []() -> asio::awaitable<int> { co_return 20; };
  auto parent = [&]() -> asio::awaitable<int> {
    int sum = 1;
    for (int i = 0; i < 2; ++i) sum += co_await rt.spawn(child(), asio::use_awaitable);
    co_return sum;
  };
  auto result = rt.spawn(parent(), asio::use_future);
  ASSERT_EQ(result.wait_for(kSafetyLimit), std::future_status::ready);
  EXPECT_EQ(result.get(), 41);

  // Started from a plain handler on a worker, a task's first steps run inline,
  // inside spawn; here they start a task of their own.
  std::promise<int> from_handler;
  auto starts_another = [&]() -> asio::awaitable<void> {
    rt.spawn(child(), [&](std::exception_ptr, int v) { from_handler.set_value(v); });
    co_return;
  };
  asio::post(rt.get_executor(), [&] { rt.spawn(starts_another()); });
  auto handled = from_handler.get_future();
  ASSERT_EQ(handled.wait_for(kSafetyLimit), std::future_status::ready);
  EXPECT_EQ(handled.get(), 20);
}

// Tasks started from another thread while the runtime shuts down: each one
// is refused or cancelled, none is left running past the shutdown.
TEST(RuntimeTest, TasksStartedDuringShutdownAreCancelledOrRefused) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    // With grace, shutdown waits for the cancelled tasks; without, the last
    // worker lets them end after the stop.
    const auto grace = round % 2 == 0 ? std::chrono::milliseconds(kSafetyLimit) : 0ms;
    Runtime rt(zorv_pellux_common::real_clock(), workers(2));
    std::vector<std::future<void>> tasks;
    Rendezvous both(2);
    std::thread starter([&] {
      both.arrive_and_wait();
      for (int i = 0; i < 200; ++i) tasks.push_back(rt.spawn(sleep_for(24h, *real_clock()), asio::use_future));
    });
    both.arrive_and_wait();
    rt.shutdown(grace);
    starter.join();
    for (auto& task : tasks) {
      ASSERT_EQ(task.wait_for(kSafetyLimit), std::future_status::ready);
      EXPECT_TRUE(is_aborted(task));
    }
  }
}

TEST(ProcessRuntimeTest, CreatedOnceUntilShutDown) {
  auto first = process_runtime();
  EXPECT_EQ(process_runtime(), first);
  first->shutdown();
  auto second = process_runtime();
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->is_shut_down());
  EXPECT_EQ(second->block_on([]() -> asio::awaitable<int> { co_return 3; }()), 3);
  second->shutdown();
}

}  // namespace
}  // namespace zorv_pellux_common::runtime
