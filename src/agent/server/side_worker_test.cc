#include "agent/server/side_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ovra_vpn_client_agent::server {
namespace {

// The first job holds the worker until the others are queued, so that they
// are taken together, as a busy queue thread hands them over.
TEST(SideWorker, RunsEveryJobOffThePostersThreadInOrderAndAllOfThemBeforeStopEnds) {
  SideWorker worker;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  auto job = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      ran.push_back(n);
      threads.push_back(std::this_thread::get_id());
    };
  };
  ASSERT_TRUE(worker.post([&, first = job(0)] {
    released.wait();
    first();
  }));
  for (int n = 1; n <= 100; ++n) ASSERT_TRUE(worker.post(job(n)));
  release.set_value();
  worker.stop();

  std::vector<int> expected;
  for (int n = 0; n <= 100; ++n) expected.push_back(n);
  EXPECT_EQ(ran, expected);
  for (const auto& id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front());
  }
}

TEST(SideWorker, RefusesJobsOnceStoppedSoThatThePosterRunsThem) {
  SideWorker worker;
  worker.stop();
  bool ran = false;
  EXPECT_FALSE(worker.post([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
  worker.stop();  // a second stop is harmless
}

}  // namespace
}  // namespace ovra_vpn_client_agent::server
