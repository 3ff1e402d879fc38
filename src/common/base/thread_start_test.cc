#include "common/base/thread_start.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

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

// The calling thread's alternate signal stack, or nullptr when it has none.
void* alternate_signal_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0) return nullptr;
  return current.ss_sp;
}

bool mapped(void* at) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return msync(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) / page * page), page, MS_ASYNC) == 0;
}

// A fatal-signal handler runs after a stack overflow only on a stack of its
// own: each started thread has one while it runs, and it goes with the thread.
TEST(ThreadStartTest, AStartedThreadHasAnAlternateSignalStackThatGoesWithIt) {
  void* seen = nullptr;
  bool usable = false;
  auto thread = start_thread("signal-stack", [&] {
    seen = alternate_signal_stack();
    usable = seen != nullptr && mapped(seen);
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(usable);
  EXPECT_FALSE(mapped(seen));
}

// A thread not started here gets one on demand, and one it has stays.
TEST(ThreadStartTest, EnsuringAnAlternateSignalStackKeepsTheOneAThreadHas) {
  static char own[64 * 1024];
  for (const bool has_own : {false, true}) {
    SCOPED_TRACE(has_own ? "with its own" : "without");
    void* before = &own;
    void* after = nullptr;
    bool ensured = false;
    std::thread([&] {
      // A sanitizer may have given the thread one already: it is put back
      // at the end, since the sanitizer frees the stack it finds then.
      stack_t given{};
      stack_t stack{};
      stack.ss_flags = SS_DISABLE;
      if (has_own) {
        stack.ss_sp = own;
        stack.ss_size = sizeof own;
        stack.ss_flags = 0;
      }
      if (sigaltstack(&stack, &given) != 0) return;
      before = alternate_signal_stack();
      ensured = ensure_alternate_signal_stack() && ensure_alternate_signal_stack();
      after = alternate_signal_stack();
      sigaltstack(&given, nullptr);
    }).join();
    EXPECT_TRUE(ensured);
    EXPECT_EQ(before, has_own ? static_cast<void*>(own) : nullptr);
    ASSERT_NE(after, nullptr);
    if (has_own) {
      EXPECT_EQ(after, static_cast<void*>(own));
    }
  }
}

}  // namespace
}  // namespace zorv_pellux_common
