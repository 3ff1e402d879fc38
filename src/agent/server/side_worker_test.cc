/*
 * Checks, on the real clock, that jobs run in posting order on one thread other than the poster's,
 * that stop() runs all queued jobs before returning, that the named thread appears only with the
 * first post (seen under /proc/self/task, so Linux only), and that a stopped worker refuses jobs.
 */
#include "agent/server/side_worker.h"

#include "common/log/thread_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ovra_vpn_client_agent::server {
namespace {

// The first job holds the worker until the others are queued, so that they
// are taken together, as a busy queue thread hands them over.
TEST(SideWorker, RunsEveryJobOffThePostersThreadInOrderAndAllOfThemBeforeStopEnds) {
  SideWorker worker("side-test", zorv_pellux_common::real_clock());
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
  // stop() follows the release at once, so finding all 101 jobs run relies on stop() draining the
  // queue, not on waiting for the jobs.
  release.set_value();
  worker.stop();

  std::vector<int> expected;
  for (int n = 0; n <= 100; ++n) expected.push_back(n);
  EXPECT_EQ(ran, expected);
  // Every id must differ from the test thread's and equal the first one, so all 101 jobs ran on a
  // single worker thread.
  for (const auto& id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front());
  }
}

// The threads of this process, by id.
std::set<std::string> threads_now() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(task.path().filename().string());
  }
  return ids;
}

bool has_new_thread(const std::set<std::string>& before) {
  return std::ranges::any_of(threads_now(), [&](const std::string& id) { return !before.contains(id); });
}

TEST(SideWorker, StartsItsNamedThreadWithTheFirstJobNotBefore) {
  const auto before = threads_now();
  SideWorker worker("side-test", zorv_pellux_common::real_clock());
  // Construction alone starts no thread.
  EXPECT_FALSE(has_new_thread(before));

  std::promise<std::thread::id> ran_on;
  std::string name;
  ASSERT_TRUE(worker.post([&ran_on, &name] {
    name = zorv_pellux_common::logging::thread_name();
    ran_on.set_value(std::this_thread::get_id());
  }));
  // get() blocks until the job has set name, so the read of name on the next line comes after the
  // write.
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(name, "side-test");
  EXPECT_TRUE(has_new_thread(before));
  worker.stop();
}

TEST(SideWorker, RefusesJobsOnceStoppedSoThatThePosterRunsThem) {
  SideWorker worker("side-test", zorv_pellux_common::real_clock());
  worker.stop();
  bool ran = false;
  // Refused before it is queued, so the job never runs and the caller would run it itself.
  EXPECT_FALSE(worker.post([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
  worker.stop();  // a second stop is harmless
}

}  // namespace
}  // namespace ovra_vpn_client_agent::server
