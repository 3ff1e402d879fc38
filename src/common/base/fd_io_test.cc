/*
 * Tests retry_on_eintr against a scripted call, then tests write_all and read_all over real pipes:
 * a transfer larger than a pipe holds, the read limit, and errno carried into IoError.
 */
#include "common/base/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/base/unique_fd.h"

namespace zorv_pellux_common {
namespace {

struct Pipe {
  // If pipe2 fails, both ends stay empty, and each test's ASSERT_TRUE on read_end stops it before
  // use.
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end.reset(fds[0]);
      write_end.reset(fds[1]);
    }
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

TEST(FdIoTest, RetryOnEintrRetriesOnlyInterruptedFailures) {
  struct Case {
    int fail_with;
    int failures;
    int expected_calls;
    int expected_result;
  };
  // Each case fails `failures` times with `fail_with`, then returns 7. In the EINTR case three -1
  // results are retried and the fourth call returns 7, so there are four calls.
  const Case cases[] = {
      {EINTR, 3, 4, 7},   // interrupted three times, then done
      {EAGAIN, 3, 1, -1}, // any other failure is the result
      {0, 0, 1, 7},
  };
  for (const Case& c : cases) {
    int calls = 0;
    const int result = retry_on_eintr([&] {
      if (calls++ < c.failures) {
        errno = c.fail_with;
        return -1;
      }
      return 7;
    });
    EXPECT_EQ(calls, c.expected_calls) << c.fail_with;
    EXPECT_EQ(result, c.expected_result) << c.fail_with;
    // When retry_on_eintr hands back a negative result, errno must still hold that failure's
    // value.
    if (result < 0) {
      EXPECT_EQ(errno, c.fail_with);
    }
  }
}

// More than a pipe holds: the writes come up short while the reader drains.
TEST(FdIoTest, WriteAllAndReadAllCarryEveryByteThroughShortTransfers) {
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end);
  // One MiB of bytes that vary with position, so a dropped or reordered chunk changes the
  // comparison.
  std::string sent(1 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 251);
  std::expected<void, IoError> written;
  std::thread writer([&] {
    written = write_all(pipe.write_end.get(), sent);
    // Closing the write end gives the reader end of file; without it read_all would block for
    // more.
    pipe.write_end.reset();
  });
  // The limit is one above the size, so a surplus byte would show in the comparison rather than be
  // cut off.
  auto received = read_all(pipe.read_end.get(), sent.size() + 1);
  writer.join();
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, sent);
}

TEST(FdIoTest, ReadAllStopsAtItsLimit) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    std::size_t expected;
  };
  const Case cases[] = {{0, 10, 0}, {5, 10, 5}, {10, 10, 10}, {20, 10, 10}, {20000, 12000, 12000}};
  for (const Case& c : cases) {
    Pipe pipe;
    ASSERT_TRUE(pipe.read_end);
    // Each fits in the pipe at once.
    ASSERT_TRUE(write_all(pipe.write_end.get(), std::string(c.size, 'x')).has_value());
    pipe.write_end.reset();
    auto read = read_all(pipe.read_end.get(), c.limit);
    ASSERT_TRUE(read.has_value()) << c.size;
    EXPECT_EQ(read->size(), c.expected) << c.size << " limit " << c.limit;
  }
}

TEST(FdIoTest, FailuresCarryTheirErrno) {
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end);
  auto wrote = write_all(pipe.read_end.get(), "x");  // not open for writing
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().os_code, EBADF);
  auto read = read_all(pipe.write_end.get(), 10);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().os_code, EBADF);
}

}  // namespace
}  // namespace zorv_pellux_common
