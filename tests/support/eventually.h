// Waits for something another thread or process makes true and that no one
// announces (a count that rises, a file that appears, a process that ends).
// The limit is a hang guard, not a timing assumption: generous, so that a
// loaded machine never trips it.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace pellux_testing {

// Checks `done` at once, then after short pauses (1 ms, doubling to 10 ms, the
// last one cut at the limit) until it holds; a failure once `limit` has passed
// with it still false. Use as ASSERT_TRUE(eventually(...)) << what was awaited.
template <class Condition>
::testing::AssertionResult eventually(Condition&& done,
                                      std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::steady_clock::duration pause = std::chrono::milliseconds(1);
  for (;;) {
    if (done()) return ::testing::AssertionSuccess();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return ::testing::AssertionFailure()
             << "still not so after " << std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()
             << " ms";
    }
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace pellux_testing
