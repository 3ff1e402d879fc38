#include "common/logging/writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv_pellux_common::logging {
namespace {

using namespace std::chrono_literals;

// What a test writer saw; shared, so it outlives the writer thread.
struct Record {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  int flushes = 0;
  bool blocked = false;   // write() waits while set
  bool entered = false;   // a write() has started
  bool fail_flush = false;
  bool fail_write = false;  // write() fails (nothing recorded) while set
  bool destroyed = false;
};

class RecordingWriter final : public LineWriter {
 public:
  explicit RecordingWriter(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  ~RecordingWriter() override {
    std::lock_guard lock(r_->mu);
    r_->destroyed = true;
    r_->cv.notify_all();
  }
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    std::unique_lock lock(r_->mu);
    r_->entered = true;
    r_->cv.notify_all();
    r_->cv.wait(lock, [&] { return !r_->blocked; });
    if (r_->fail_write) return std::unexpected(IoError::from_errno(ENOSPC));
    r_->lines.emplace_back(bytes);
    return bytes.size();
  }
  std::expected<void, IoError> flush() override {
    std::lock_guard lock(r_->mu);
    ++r_->flushes;
    if (r_->fail_flush) return std::unexpected(IoError::from_errno(ENOSPC));
    return {};
  }

 private:
  std::shared_ptr<Record> r_;
};

void set_blocked(Record& r, bool blocked) {
  std::lock_guard lock(r.mu);
  r.blocked = blocked;
  r.cv.notify_all();
}

void wait_entered(Record& r) {
  std::unique_lock lock(r.mu);
  r.cv.wait(lock, [&] { return r.entered; });
}

TEST(LogWriterTest, QueueHoldsOneHundredTwentyEightThousandLines) { EXPECT_EQ(kQueueCapacity, 128000u); }

TEST(LogWriterTest, FullQueueDropsNewLinesWithoutWaiting) {
  auto record = std::make_shared<Record>();
  record->blocked = true;
  auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", 5);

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

TEST(LogWriterTest, DroppingTheGuardDrainsFlushesAndStopsTakingLines) {
  auto record = std::make_shared<Record>();
  auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer");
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

TEST(LogWriterTest, FailedFinalFlushIsReportedOnStandardError) {
  auto record = std::make_shared<Record>();
  record->fail_flush = true;
  testing::internal::CaptureStderr();
  {
    auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer");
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
    auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer");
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

TEST(LogWriterTest, AStuckWriterIsLeftBehindWithTheMemoryItUses) {
  auto record = std::make_shared<Record>();
  record->blocked = true;
  {
    auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer");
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
