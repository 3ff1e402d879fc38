#include "common/logging/writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/logging/setup.h"
#include "common/logging/test_writers.h"
#include "eventually.h"
#include "memory_use.h"

namespace zorv_pellux_common::logging {
namespace {

using namespace std::chrono_literals;

using test_writers::Record;
using test_writers::RecordingWriter;

TEST(LogWriterTest, QueueHoldsOneHundredTwentyEightThousandLines) { EXPECT_EQ(kQueueCapacity, 128000u); }

TEST(LogWriterTest, FullQueueDropsNewLinesWithoutWaiting) {
  auto record = std::make_shared<Record>();
  record->blocked = true;
  auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock(), 5).value();

  std::string first = "line 0\n";
  ASSERT_TRUE(writer.queue->push(first));
  wait_entered(*record);  // the writer holds line 0 and cannot finish it
  int accepted = 1, dropped = 0;
  for (int i = 1; i < 10; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    (writer.queue->push(line) ? accepted : dropped)++;
  }
  EXPECT_EQ(accepted, 5);
  EXPECT_EQ(dropped, 5);
  // Nothing can be flushed while the writer is stuck.
  EXPECT_FALSE(writer.queue->wait_written(20ms));

  set_blocked(*record, false);
  EXPECT_TRUE(writer.queue->wait_written(10s));
  {
    std::lock_guard lock(record->mu);
    EXPECT_EQ(record->lines,
              (std::vector<std::string>{"line 0\n", "line 1\n", "line 2\n", "line 3\n", "line 4\n"}));
    EXPECT_GE(record->flushes, 1);
  }
  // Room again once written.
  std::string later = "later\n";
  EXPECT_TRUE(writer.queue->push(later));
}

// A line too long for the bytes left is dropped like one that finds the line
// count reached; shorter lines after it still fit, in their order.
TEST(LogWriterTest, LinesBeyondTheQueuesBytesAreDropped) {
  auto record = std::make_shared<Record>();
  auto writer =
      start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock(), 100, 64 * 1024).value();
  stall(*record, *writer.queue);
  const std::string long_line(40 * 1024, 'x');
  const std::string short_line = "short\n";
  EXPECT_TRUE(writer.queue->push(long_line));
  EXPECT_FALSE(writer.queue->push(long_line));
  EXPECT_TRUE(writer.queue->push(short_line));
  set_blocked(*record, false);
  ASSERT_TRUE(writer.queue->wait_written(10s));
  std::lock_guard lock(record->mu);
  EXPECT_EQ(record->lines, (std::vector<std::string>{"first\n", long_line, short_line}));
}

TEST(LogWriterTest, DroppingTheGuardDrainsFlushesAndStopsTakingLines) {
  auto record = std::make_shared<Record>();
  auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock()).value();
  auto queue = writer.queue;
  for (int i = 0; i < 1000; ++i) {
    std::string line = std::to_string(i) + "\n";
    ASSERT_TRUE(queue->push(line));
  }
  { LogWriterGuard dropped = std::move(writer.guard); }
  {
    std::lock_guard lock(record->mu);
    ASSERT_EQ(record->lines.size(), 1000u);
    EXPECT_EQ(record->lines.back(), "999\n");
    EXPECT_TRUE(record->destroyed);
  }
  std::string after = "after\n";
  EXPECT_FALSE(queue->push(after));
  EXPECT_EQ(after, "after\n");
}

// A writer woken from idle gathers the lines that follow instead of being
// woken for each: with a gathering time far beyond the test it writes only when
// asked (wait_written, the guard dropped) or when its queue is half full, and
// then everything gathered in one batch with one flush.
TEST(LogWriterTest, AWokenWriterGathersUntilAskedOrHalfFull) {
  enum class End { WaitWritten, GuardDropped, HalfFull };
  for (const End end : {End::WaitWritten, End::GuardDropped, End::HalfFull}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto record = std::make_shared<Record>();
    constexpr std::size_t kCapacity = 8;
    auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock(), kCapacity,
                               kQueueHalfBytes, std::chrono::hours(1))
                      .value();
    auto queue = writer.queue;
    const std::size_t lines = end == End::HalfFull ? kCapacity / 2 : 3;
    for (std::size_t i = 0; i + 1 < lines; ++i) {
      std::string line = std::to_string(i) + "\n";
      ASSERT_TRUE(queue->push(line));
    }
    {
      // Nothing is written while the writer gathers.
      std::unique_lock lock(record->mu);
      EXPECT_FALSE(record->cv.wait_for(lock, 200ms, [&] { return record->written > 0; }));
    }
    std::string last = "last\n";
    ASSERT_TRUE(queue->push(last));
    switch (end) {
      case End::WaitWritten: EXPECT_TRUE(queue->wait_written(10s)); break;
      case End::GuardDropped: { LogWriterGuard dropped = std::move(writer.guard); } break;
      case End::HalfFull: break;
    }
    std::unique_lock lock(record->mu);
    ASSERT_TRUE(record->cv.wait_for(lock, 10s, [&] { return record->flushes > 0; }));
    EXPECT_EQ(record->written, lines);
    EXPECT_EQ(record->lines.back(), "last\n");
    // The batch's flush, and for a dropped guard the final one.
    EXPECT_EQ(record->flushes, end == End::GuardDropped ? 2 : 1);
  }
}

TEST(LogWriterTest, FailedFinalFlushIsReportedOnStandardError) {
  auto record = std::make_shared<Record>();
  record->fail_flush = true;
  testing::internal::CaptureStderr();
  {
    auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock()).value();
    std::string line = "x\n";
    writer.queue->push(line);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to flush. Error: No space left on device (os error 28)\n");
}

// Lost lines are told once, not per line; a flush that works while writes
// still fail is no recovery; a line taken and flushed is, told once with the
// number of lines lost.
TEST(LogWriterTest, LostLinesAreToldOnceAndTheRecoveryOnceWithTheirCount) {
  auto record = std::make_shared<Record>();
  record->fail_write = true;
  testing::internal::CaptureStderr();
  {
    auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock()).value();
    for (int batch = 0; batch < 3; ++batch) {
      for (int i = 0; i < 2; ++i) {
        std::string line = "lost\n";
        writer.queue->push(line);
      }
      ASSERT_TRUE(writer.queue->wait_written(std::chrono::seconds(10)));
    }
    {
      std::lock_guard lock(record->mu);
      record->fail_write = false;
    }
    std::string line = "kept\n";
    writer.queue->push(line);
    ASSERT_TRUE(writer.queue->wait_written(std::chrono::seconds(10)));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: Failed to write log lines: No space left on device (os error 28); "
            "lines are lost until writing works again\n"
            "WARNING: Writing log lines works again; 6 lines were lost\n");
  std::lock_guard lock(record->mu);
  EXPECT_EQ(record->lines, std::vector<std::string>{"kept\n"});
}

// Once the writer has caught up (and no line came for the keeping time, here
// none), the pages a burst made resident go back: a process that logged one
// burst does not keep its size.
TEST(LogWriterTest, TheBurstsPagesGoBackOnceTheWriterHasCaughtUp) {
#ifdef __SANITIZE_ADDRESS__
  // The pages do go back (madvise succeeds), but the sanitizer's own
  // bookkeeping keeps the process's resident size up, so it shows nothing.
  GTEST_SKIP() << "resident size is not the queue's under AddressSanitizer";
#endif
  auto record = std::make_shared<Record>();
  record->keep_lines = false;
  auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock(), kQueueCapacity,
                             kQueueHalfBytes, kWriterGathering, std::chrono::milliseconds(0))
                    .value();
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::size_t before = pellux_testing::memory_figure("VmRSS");
  stall(*record, *writer.queue);
  const std::string line(400, 'x');
  for (int i = 0; i < 100'000; ++i) ASSERT_TRUE(writer.queue->push(line)) << i;
  EXPECT_GT(pellux_testing::memory_figure("VmRSS"), before + 30 * kMiB);
  set_blocked(*record, false);
  ASSERT_TRUE(writer.queue->wait_written(60s));
  // The writer gives the pages back right after it has caught up.
  std::size_t after = 0;
  EXPECT_TRUE(pellux_testing::eventually([&] {
    after = pellux_testing::memory_figure("VmRSS");
    return after <= before + 4 * kMiB;
  }, 30s)) << "resident before the burst " << before << ", after " << after;
  // The queue works as before on fresh pages.
  std::string more = "more\n";
  ASSERT_TRUE(writer.queue->push(more));
  ASSERT_TRUE(writer.queue->wait_written(60s));
  std::lock_guard lock(record->mu);
  EXPECT_EQ(record->written, 100'002u);
}

// Others never let the queue run empty: each line the writer writes brings a
// new one. A wait still ends once the lines accepted before it are written.
TEST(LogWriterTest, AWaitEndsOnceItsLinesAreWrittenWhileOthersKeepLogging) {
  auto record = std::make_shared<Record>();
  record->keep_lines = false;
  auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock()).value();
  LineQueue& queue = *writer.queue;
  {
    std::lock_guard lock(record->mu);
    record->on_write = [&queue] {
      std::string more = "more\n";
      queue.push(more);
    };
  }
  std::string first = "first\n";
  ASSERT_TRUE(queue.push(first));
  EXPECT_TRUE(queue.wait_written(10s));
  std::lock_guard lock(record->mu);
  record->on_write = nullptr;
}

// The last line of a dying process takes the room kept back for it when
// ordinary lines have filled the queue, by their count or by their bytes.
TEST(LogWriterTest, ACrashReportFindsRoomInAQueueFullOfOrdinaryLines) {
  struct Case {
    const char* what;
    std::size_t capacity;
    std::size_t half_bytes;
    std::size_t field_bytes;
  };
  for (const Case& c : {Case{"full in lines", 50, kQueueHalfBytes, 10},
                        Case{"full in bytes", kQueueCapacity, kSmallestQueueHalfBytes, 1000}}) {
    SCOPED_TRACE(c.what);
    auto record = std::make_shared<Record>();
    auto writer =
        start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock(), c.capacity, c.half_bytes)
            .value();
    LogFacility facility(Filter::parse("info"), false, real_clock(), {writer.queue});
    SinkOverride route(&facility);
    stall(*record, *writer.queue);
    const std::string text(c.field_bytes, 'x');
    std::size_t logged = 0;
    for (; logged < 1000; ++logged) info("zorv_pellux_common::logging", "busy", field("text", text));
    {
      // The queue dropped some: it is full.
      const std::string probe(c.field_bytes + 100, 'p');
      ASSERT_FALSE(writer.queue->push(probe));
    }
    crash_report("zorv_pellux_common::crash_reporter", "PANIC in agent", field("message", "the crash text"));
    set_blocked(*record, false);
    ASSERT_TRUE(writer.queue->wait_written(10s));
    std::lock_guard lock(record->mu);
    EXPECT_EQ(std::count_if(record->lines.begin(), record->lines.end(),
                            [](const std::string& l) { return l.ends_with(" PANIC in agent the crash text\n"); }),
              1);
  }
}

// Running out of memory while writing a line (a header, an escaped copy, a
// new day's file) loses that line and ends nothing: the writer goes on, and
// the loss is told once like any other.
TEST(LogWriterTest, TheWriterOutlivesALineItHasNoMemoryFor) {
  auto record = std::make_shared<Record>();
  record->no_memory_for = "no memory\n";
  testing::internal::CaptureStderr();
  {
    auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock()).value();
    for (const char* text : {"before\n", "no memory\n", "after\n"}) {
      std::string line = text;
      ASSERT_TRUE(writer.queue->push(line));
    }
    ASSERT_TRUE(writer.queue->wait_written(10s));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: Failed to write log lines: Cannot allocate memory (os error 12); "
            "lines are lost until writing works again\n"
            "WARNING: Writing log lines works again; 1 lines were lost\n");
  std::lock_guard lock(record->mu);
  EXPECT_EQ(record->lines, (std::vector<std::string>{"before\n", "after\n"}));
}

TEST(LogWriterTest, AStuckWriterIsLeftBehindWithTheMemoryItUses) {
  auto record = std::make_shared<Record>();
  record->blocked = true;
  {
    auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock()).value();
    std::string line = "stuck\n";
    writer.queue->push(line);
    wait_entered(*record);
    // The guard gives up after its bounded wait and leaves the thread running.
  }
  {
    std::lock_guard lock(record->mu);
    EXPECT_FALSE(record->destroyed);
  }
  set_blocked(*record, false);
  std::unique_lock lock(record->mu);
  // The thread owns its writer and queue: it finishes the line and cleans up.
  record->cv.wait(lock, [&] { return record->destroyed; });
  EXPECT_EQ(record->lines, std::vector<std::string>{"stuck\n"});
}

}  // namespace
}  // namespace zorv_pellux_common::logging
