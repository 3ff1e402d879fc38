#include "common/base/thread_start.h"

#include <pthread.h>

#include <atomic>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "common/log/thread_name.h"

namespace zorv_pellux_common {
namespace {

struct SeenNames {
  std::string log;
  std::string system;
};

SeenNames names_of_this_thread() {
  char system[64] = {};
  pthread_getname_np(pthread_self(), system, sizeof system);
  return {std::string(logging::thread_name()), system};
}

TEST(ThreadStartTest, TheBodySeesBothNamesBeforeItRuns) {
  struct Case {
    std::string name;
    std::string system;
  };
  const Case cases[] = {
      {"agent-reaper", "agent-reaper"},
      {"runtime-blocking", "runtime-blockin"},
      // A two-byte character across the 15-byte limit goes whole.
      {std::string(14, 'w') + "\xC3\xA9" + "x", std::string(14, 'w')},
  };
  for (const auto& c : cases) {
    SeenNames seen;
    auto thread = start_thread(c.name, [&] { seen = names_of_this_thread(); });
    ASSERT_TRUE(thread.has_value()) << c.name;
    ASSERT_TRUE(thread->joinable());
    thread->join();
    EXPECT_FALSE(thread->joinable());
    EXPECT_EQ(seen.log, c.name);
    EXPECT_EQ(seen.system, c.system) << c.name;
  }
}

TEST(ThreadStartTest, AStartThatFailsIsReportedAndTheBodyNeverRuns) {
  std::atomic<bool> ran{false};
  // Below the least stack a thread can have.
  auto thread = start_thread("no-stack", [&] { ran = true; }, {.stack_size = 1});
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().os_code, EINVAL);
  EXPECT_FALSE(ran.load());
}

TEST(ThreadStartTest, AMovedHandleJoinsTheSameThread) {
  std::promise<void> release;
  std::atomic<bool> finished{false};
  auto started = start_thread("moved", [&, gate = release.get_future().share()] {
    gate.wait();
    finished = true;
  });
  ASSERT_TRUE(started.has_value());
  Thread moved = std::move(*started);
  EXPECT_FALSE(started->joinable());
  ASSERT_TRUE(moved.joinable());
  release.set_value();
  moved.join();
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace zorv_pellux_common
