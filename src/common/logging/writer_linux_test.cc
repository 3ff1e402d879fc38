#include "common/logging/writer.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/logging/setup.h"
#include "common/logging/test_writers.h"

namespace zorv_pellux_common::logging {
namespace {

using namespace std::chrono_literals;

using test_writers::Record;
using test_writers::RecordingWriter;

// Pages the calling thread has faulted in so far, and the bytes the process
// holds from the allocator.
struct MemoryUse {
  long faults;
  std::size_t allocated;
  static MemoryUse now() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const struct mallinfo2 heap = mallinfo2();
    return {usage.ru_minflt, heap.uordblks + heap.hblkhd};
  }
};

// The queue's memory is reserved once and reused: a caller that logs while
// the writer is behind neither allocates nor faults pages in, once a backlog
// as deep has been met before and its pages are still kept. Callers of a busy
// process never pay again for the writer's lag.
TEST(LogWriterTest, ABacklogMetBeforeCostsTheCallerNoAllocationNorPageFault) {
  auto record = std::make_shared<Record>();
  record->keep_lines = false;
  auto writer = start_writer(std::make_unique<RecordingWriter>(record), "test-writer", real_clock(), kQueueCapacity,
                             kQueueHalfBytes, kWriterGathering, std::chrono::hours(1))
                    .value();
  LogFacility facility(Filter::parse("info"), false, real_clock(), {writer.queue});
  SinkOverride route(&facility);
  constexpr int kBacklog = 60'000;  // several MiB of lines
  const auto log_backlog = [] {
    for (int i = 0; i < kBacklog; ++i) {
      info("zorv_pellux_common::logging", "a line while the writer is behind", field("profile", "work"),
           field("attempt", i));
    }
  };

  stall(*record, *writer.queue);
  log_backlog();
  set_blocked(*record, false);
  ASSERT_TRUE(writer.queue->wait_written(60s));

  stall(*record, *writer.queue);
  const MemoryUse before = MemoryUse::now();
  log_backlog();
  const MemoryUse after = MemoryUse::now();
  set_blocked(*record, false);
  ASSERT_TRUE(writer.queue->wait_written(60s));

  EXPECT_EQ(after.faults - before.faults, 0);
  EXPECT_EQ(after.allocated, before.allocated);
  std::lock_guard lock(record->mu);
  EXPECT_EQ(record->written, 2u * (kBacklog + 1));
}

// The first lines of a new queue cost the caller no page fault of the
// queue's own either: it is made resident as far as the usual bursts reach
// when it is made. Unprepared, each page the lines fill would be a fault;
// what may remain is AddressSanitizer's shadow of them (a page per eight).
TEST(LogWriterTest, TheFirstLinesOfANewQueueCostTheCallerNoPageFault) {
  LineQueue queue(real_clock(), kQueueCapacity);
  const std::string line(200, 'x');
  constexpr std::size_t kLines = kQueuePreparedBytes / 256;  // well inside the prepared part
  const long pages = static_cast<long>(kLines * line.size() / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  const MemoryUse before = MemoryUse::now();
  for (std::size_t i = 0; i < kLines; ++i) ASSERT_TRUE(queue.push(line));
  const MemoryUse after = MemoryUse::now();
  EXPECT_LT(after.faults - before.faults, pages / 4);
}

}  // namespace
}  // namespace zorv_pellux_common::logging
