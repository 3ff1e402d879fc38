/*
 * Checks on Linux that a detached thread from start_thread runs with the 256 KiB stack it asked
 * for.
 */
#include "common/base/thread_start.h"

#include <pthread.h>

#include <future>

#include <gtest/gtest.h>

namespace zorv_pellux_common {
namespace {

// pthread_getattr_np, which reads a running thread's stack, is glibc's own.
TEST(ThreadStartLinuxTest, ADetachedThreadRunsWithTheStackItAskedFor) {
  // A detached thread can't be joined, so get() on this promise is what waits for the body.
  std::promise<std::size_t> stack;
  auto thread = start_thread(
      "small-stack",
      [&] {
        pthread_attr_t attr;
        // Left 0 if the attributes can't be read, failing the check rather than hanging.
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &size);
          pthread_attr_destroy(&attr);
        }
        stack.set_value(size);
      },
      {.detached = true, .stack_size = 256 * 1024});
  ASSERT_TRUE(thread.has_value());
  EXPECT_FALSE(thread->joinable());
  EXPECT_EQ(stack.get_future().get(), 256u * 1024);
}

}  // namespace
}  // namespace zorv_pellux_common
