// Background writers: each destination gets one thread, fed by a bounded
// queue of finished lines that drops a line rather than make its caller wait.
#pragma once

#include <pthread.h>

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
#include <vector>

#include "common/base/clock.h"
#include "common/base/io_error.h"
#include "common/base/thread_start.h"

namespace zorv_pellux_common::logging {

// A byte-stream destination, used by one writer thread only.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Takes the whole buffer or fails; returns the number of bytes taken.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> write(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::expected<void, IoError> flush() = 0;
};

// Lines a writer's queue holds before it drops new ones.
inline constexpr std::size_t kQueueCapacity = 128'000;

// Bytes of queued lines each half of a queue holds at most: room for the full
// line count at an average of 512 bytes a line. A line that finds no room is
// dropped like one that finds the line count reached, so memory stays bounded
// whatever the lines' length.
inline constexpr std::size_t kQueueHalfBytes = kQueueCapacity * 512;

// A queue that cannot have its full reservation takes the largest it can get,
// halving down to this; with less it cannot be made.
inline constexpr std::size_t kSmallestQueueHalfBytes = 64 * 1024;

// Bytes of each half kept resident: made so when the queue is made, and kept
// when a burst's deeper pages are given back. The usual bursts never reach
// past them.
inline constexpr std::size_t kQueuePreparedBytes = 256 * 1024;

// Room kept back for the line of a dying process (a crash report), which must
// not be dropped because the ordinary lines filled the queue: bytes of each
// half (at most a quarter of it) and lines beyond the line count.
inline constexpr std::size_t kCrashReserveBytes = 64 * 1024;
inline constexpr std::size_t kCrashReserveLines = 16;

// How long the writer, having caught up, waits for more lines before it
// writes: a process that logs a few lines per request then wakes its writer a
// few times per second under load instead of once or twice per request (each
// wake-up costs the caller a system call and the writer a context switch).
// A wait for the lines to be written (wait_written, dropping the guard, the
// process ending) and a queue half full end the gathering at once.
inline constexpr std::chrono::milliseconds kWriterGathering{20};

// How long a writer that has caught up keeps the pages a burst made resident
// past the prepared part before it gives them back. Bursts that follow each
// other closely reuse them; a process that logged one burst shrinks again.
inline constexpr std::chrono::milliseconds kQueueKeepBurstPages{2000};

// Which room a line may use.
enum class Room {
  Ordinary,
  Reserved,  // also the room kept back for crash reports
};

// The queue between the threads that log and one writer thread.
//
// Its waits (for lines written, the gathering, keeping burst pages, a closing
// writer) run on the clock it is given.
//
// Its memory is reserved once, when it is made, and reused for its whole
// life: two halves of one block of address space. Callers copy lines into
// one half while the writer writes the other, and the two trade places when
// the writer has finished its half. Nothing is ever grown, moved or freed
// while lines flow, so a caller's cost does not depend on how far the writer
// is behind. Only the first part of each half is made resident at once; a
// deeper page becomes resident the first time a backlog reaches it, and the
// writer gives such pages back once it has caught up and no line came for a
// while (kQueueKeepBurstPages), so an idle process stays small.
class LineQueue {
 public:
  LineQueue(std::shared_ptr<const Clock> clock, std::size_t capacity, std::size_t half_bytes = kQueueHalfBytes,
                     std::size_t prepared_bytes = kQueuePreparedBytes,
                     std::chrono::milliseconds gathering = kWriterGathering,
                     std::chrono::milliseconds keep_burst_pages = kQueueKeepBurstPages);
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // The clock the queue's waits run on.
  const Clock& clock() const { return *clock_; }

  // Copies `line` in; false when the line was dropped because the queue is
  // full (in lines or in bytes) or its writer has finished. Ordinary lines
  // leave the crash reserve free; a Reserved line may use it. Never waits for
  // the writer and never allocates.
  bool push(std::string_view line, Room room = Room::Ordinary);

  // Waits at most `timeout` until every line accepted before the call has
  // been written and flushed, however many lines others add meanwhile; true
  // when that happened. On the writer's own thread (a crash while writing)
  // it does not wait: the writer cannot write while it waits.
  bool wait_written(std::chrono::milliseconds timeout);

  // The same wait without locks or allocation, for a signal handler of a
  // dying process. It cannot wake the writer: a gathering writer takes the
  // lines within kWriterGathering.
  bool wait_written_in_signal_handler(std::chrono::milliseconds timeout) noexcept;

  // From now on the writer writes lines as they come instead of gathering
  // them: the process is ending.
  void stop_gathering();

  // Bytes each half can hold; 0 when no memory could be reserved at all.
  std::size_t half_bytes() const { return half_bytes_; }

 private:
  friend class LogWriterGuard;
  friend struct WriterThread;

  // Under mu_: the filling half holds half of what it may.
  bool past_half() const;
  // Whether the calling thread is the writer. No lock: a signal handler asks.
  bool on_writer_thread() const noexcept;
  // Under mu_, released while it works: gives back the pages past the
  // prepared part that bursts made resident.
  void give_back_burst_pages(std::unique_lock<std::mutex>& lock);

  // One half: lines stored back to back, each as its length then its bytes.
  struct Half {
    char* data = nullptr;
    std::size_t used = 0;   // bytes
    std::size_t lines = 0;
    std::size_t touched = 0;  // bytes ever used since the pages were last given back
  };

  // Never null; its now() is also read by the signal handler's wait.
  const std::shared_ptr<const Clock> clock_;
  const std::size_t capacity_;
  const std::chrono::milliseconds gathering_;
  const std::chrono::milliseconds keep_burst_pages_;
  void* block_ = nullptr;  // both halves
  std::size_t block_bytes_ = 0;
  std::size_t half_bytes_ = 0;
  std::size_t prepared_bytes_ = 0;
  std::size_t reserve_bytes_ = 0;  // of each half, for Reserved lines only
  std::mutex mu_;
  std::condition_variable has_lines_;
  std::condition_variable progress_;  // lines flushed, or the writer finished
  Half filling_;          // the half callers copy into
  Half writing_;          // the half the writer owns
  bool closed_ = false;
  bool writer_waiting_ = false;
  bool writer_gathering_ = false;
  int flush_waiters_ = 0;  // callers in wait_written
  // Read without the lock by the signal handler's wait.
  std::atomic<bool> finished_{false};
  std::atomic<bool> writer_started_{false};     // writer_thread_ is set
  pthread_t writer_thread_{};
  std::atomic<bool> ending_{false};             // stop_gathering was called
  std::atomic<int> signal_waiters_{0};          // in wait_written_in_signal_handler
  std::atomic<std::uint64_t> accepted_{0};      // lines ever accepted (changed under mu_)
  std::atomic<std::uint64_t> flushed_{0};       // of those, lines written and flushed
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
  LogWriterGuard(std::shared_ptr<LineQueue> queue, Thread thread);
  LogWriterGuard(LogWriterGuard&& other) noexcept = default;
  LogWriterGuard& operator=(LogWriterGuard&& other) noexcept;
  ~LogWriterGuard();

 private:
  void finish();
  std::shared_ptr<LineQueue> queue_;
  Thread thread_;
};

struct StartedWriter {
  std::shared_ptr<LineQueue> queue;
  LogWriterGuard guard;
};

// Starts a writer thread named `thread_name` that writes the lines of a new
// queue, waiting on `clock`, to `writer` (gathering for `gathering` after a wake-up, see
// kWriterGathering), flushing whenever the queue runs empty or a caller waits
// for its lines. A failed write loses its line, and so does a line whose
// writing runs out of memory; a failed final flush is reported on standard
// error. The thread blocks SIGPIPE for itself: a destination whose reader has
// gone fails its writes and never ends the process.
//
// When the memory for the full queue or for the thread cannot be had, a
// smaller queue is tried, down to kSmallestQueueHalfBytes a half; the error
// comes back when not even that works. Nothing here throws.
[[nodiscard]] std::expected<StartedWriter, IoError> start_writer(
    std::unique_ptr<LineWriter> writer, std::string thread_name, std::shared_ptr<const Clock> clock,
    std::size_t capacity = kQueueCapacity,
    std::size_t half_bytes = kQueueHalfBytes, std::chrono::milliseconds gathering = kWriterGathering,
    std::chrono::milliseconds keep_burst_pages = kQueueKeepBurstPages) noexcept;

}  // namespace zorv_pellux_common::logging
