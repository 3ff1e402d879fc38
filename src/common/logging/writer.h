// Background writers: each destination gets one thread, fed by a bounded
// queue of finished lines that drops a line rather than make its caller wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base/io_error.h"

namespace zorv_pellux_common::logging {

// A byte-stream destination, used by one writer thread only.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Takes the whole buffer or fails; returns the number of bytes taken.
  virtual std::expected<std::size_t, IoError> write(std::string_view bytes) = 0;
  virtual std::expected<void, IoError> flush() = 0;
};

// Lines a writer's queue holds before it drops new ones.
inline constexpr std::size_t kQueueCapacity = 128'000;

// Bytes of queued lines each half of a queue holds at most: room for the full
// line count at an average of 512 bytes a line. A line that finds no room is
// dropped like one that finds the line count reached, so memory stays bounded
// whatever the lines' length.
inline constexpr std::size_t kQueueHalfBytes = kQueueCapacity * 512;

// Bytes of each half made resident when the queue is made: the usual bursts
// never reach past them.
inline constexpr std::size_t kQueuePreparedBytes = 256 * 1024;

// How long the writer, having caught up, waits for more lines before it
// writes: a process that logs a few lines per request then wakes its writer a
// few times per second under load instead of once or twice per request (each
// wake-up costs the caller a system call and the writer a context switch).
// A wait for the lines to be written (wait_written, dropping the guard) and a
// queue half full end the gathering at once.
inline constexpr std::chrono::milliseconds kWriterGathering{20};

// The queue between the threads that log and one writer thread.
//
// Its memory is reserved once, when it is made, and reused for its whole
// life: two halves of one block of address space. Callers copy lines into
// one half while the writer writes the other, and the two trade places when
// the writer has finished its half. Nothing is ever grown, moved or freed
// while lines flow, so a caller's cost does not depend on how far the writer
// is behind. Only the first part of each half is made resident at once; a
// deeper page becomes resident the first time a backlog reaches it and stays
// so, which keeps an idle process small while no page is ever faulted in
// twice.
class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity, std::size_t half_bytes = kQueueHalfBytes,
                     std::size_t prepared_bytes = kQueuePreparedBytes,
                     std::chrono::milliseconds gathering = kWriterGathering);
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Copies `line` in; false when the line was dropped because the queue is
  // full (in lines or in bytes) or its writer has finished. Never waits for
  // the writer and never allocates.
  bool push(std::string_view line);

  // Waits at most `timeout` until every line accepted before the call has
  // been written and flushed; true when that happened.
  bool wait_written(std::chrono::milliseconds timeout);

 private:
  friend class LogWriterGuard;
  friend struct WriterThread;

  // Under mu_: the filling half holds half of what it may.
  bool past_half() const;

  // One half: lines stored back to back, each as its length then its bytes.
  struct Half {
    char* data = nullptr;
    std::size_t used = 0;   // bytes
    std::size_t lines = 0;
  };

  const std::size_t capacity_;
  const std::chrono::milliseconds gathering_;
  void* block_ = nullptr;  // both halves
  std::size_t block_bytes_ = 0;
  std::size_t half_bytes_ = 0;
  std::mutex mu_;
  std::condition_variable has_lines_;
  std::condition_variable progress_;  // lines flushed, or the writer finished
  Half filling_;          // the half callers copy into
  Half writing_;          // the half the writer owns
  bool closed_ = false;
  bool writer_waiting_ = false;
  bool writer_gathering_ = false;
  int flush_waiters_ = 0;  // callers in wait_written
  bool finished_ = false;
  std::uint64_t accepted_ = 0;  // lines ever accepted
  std::uint64_t flushed_ = 0;   // of those, lines written and flushed
  // Accepted, and not yet in a batch the writer has finished. Counted down
  // once per batch under the lock rather than per line: a count the writer
  // changed for every line would move its cache line back and forth between
  // the writer and every caller.
  std::size_t held_ = 0;
};

// Keeps a writer thread alive. Dropping it asks the thread to write what is
// queued, flush and end, and waits at most one second for that; a thread that
// takes longer is left to finish on its own (it owns everything it uses).
class LogWriterGuard {
 public:
  LogWriterGuard(std::shared_ptr<LineQueue> queue, std::thread thread);
  LogWriterGuard(LogWriterGuard&& other) noexcept = default;
  LogWriterGuard& operator=(LogWriterGuard&& other) noexcept;
  ~LogWriterGuard();

 private:
  void finish();
  std::shared_ptr<LineQueue> queue_;
  std::thread thread_;
};

struct StartedWriter {
  std::shared_ptr<LineQueue> queue;
  LogWriterGuard guard;
};

// Starts a writer thread named `thread_name` that writes the lines of a new
// queue to `writer` (gathering for `gathering` after a wake-up, see
// kWriterGathering), flushing whenever the queue runs empty. A failed write
// loses its line; a failed final flush is reported on standard error. The
// thread blocks SIGPIPE for itself: a destination whose reader has gone fails
// its writes and never ends the process.
StartedWriter start_writer(std::unique_ptr<LineWriter> writer, std::string thread_name,
                           std::size_t capacity = kQueueCapacity, std::size_t half_bytes = kQueueHalfBytes,
                           std::chrono::milliseconds gathering = kWriterGathering);

}  // namespace zorv_pellux_common::logging
