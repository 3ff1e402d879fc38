#include "common/base/clock.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace zorv_pellux_common {
namespace {

using namespace std::chrono_literals;

std::atomic<int> signals_seen{0};
void count_signal(int) { signals_seen.fetch_add(1); }

// The uninstaller's waits sleep on the main thread, which also takes the
// signals: a signal must not make a sleep end early.
TEST(RealClock, BlockingSleepLastsItsWholeLengthThroughSignals) {
  struct sigaction action {};
  struct sigaction saved {};
  action.sa_handler = count_signal;  // no SA_RESTART: the sleep sees EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  signals_seen = 0;

  const auto clock = real_clock();
  const pthread_t sleeper = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    // Keeps signalling until the sleep is over, so that some land inside it.
    while (!done) {
      pthread_kill(sleeper, SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto began = clock->now();
  clock->sleep_for(150ms);
  const auto slept = clock->now() - began;
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_GT(signals_seen.load(), 0);
  EXPECT_GE(slept, 150ms);
}

TEST(RealClock, ReadsTheSystemClocksAndAsksNoAlarms) {
  const auto clock = real_clock();
  const auto steady_before = std::chrono::steady_clock::now();
  const auto wall_before = std::chrono::system_clock::now();
  const auto steady = clock->now();
  const auto wall = clock->wall_now();
  EXPECT_GE(steady, steady_before);
  EXPECT_LE(steady, std::chrono::steady_clock::now());
  EXPECT_GE(wall, wall_before);
  EXPECT_LE(wall, std::chrono::system_clock::now());
  // Its waits are system timers: it never calls back itself.
  bool woken = false;
  EXPECT_FALSE(clock->wake_at(Clock::time_point{}, {}, [&] { woken = true; }));
  EXPECT_FALSE(woken);
}

}  // namespace
}  // namespace zorv_pellux_common
