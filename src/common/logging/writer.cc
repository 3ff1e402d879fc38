#include "common/logging/writer.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/base/fd_io.h"
#include "common/log/thread_name.h"
#include "common/base/thread_start.h"

namespace zorv_pellux_common::logging {
namespace {

// Each queued line is stored after its length.
using LineLength = std::uint32_t;

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

std::size_t round_down_to_page(std::size_t bytes) { return bytes - bytes % page_size(); }

// Standard error without allocating: the writer reports its own problems
// there, also when memory has run out.
void to_stderr(std::string_view text) noexcept { (void)write_all(STDERR_FILENO, text); }

// "<before><error text><after>" on standard error; without the error text
// when there is no memory to render it.
void report_error(std::string_view before, const IoError& error, std::string_view after) noexcept {
  try {
    const std::string line = std::string(before) + to_string(error) + std::string(after);
    to_stderr(line);
  } catch (const std::exception&) {
    to_stderr(before);
    to_stderr(after);
  }
}

// Writer threads keep SIGPIPE blocked, so that a destination whose reader has
// gone (standard output into a closed pipe) fails that write with EPIPE
// instead of ending the process. Only the writer thread's own mask changes.
void block_sigpipe_in_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A write that failed with EPIPE left its SIGPIPE pending on this thread;
// take it, so that it cannot be delivered should the mask ever change.
void discard_pending_sigpipe() {
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec no_wait{};
  while (sigtimedwait(&set, nullptr, &no_wait) == SIGPIPE) {
  }
}

// Tells once on standard error that a destination started losing lines, and
// once that it works again (a line taken and then flushed), instead of a
// message per lost line: a full disk would otherwise be met with a flood.
class LossReport {
 public:
  void lost_line(const IoError& error) noexcept {
    discard_pending_sigpipe();
    taken_since_loss_ = false;
    if (lost_++ > 0) return;
    report_error("WARNING: Failed to write log lines: ", error, "; lines are lost until writing works again\n");
  }
  void took_line() { taken_since_loss_ = lost_ > 0; }
  void flushed() noexcept {
    if (lost_ == 0 || !taken_since_loss_) return;
    char count[24];
    const auto end = fmt::format_to_n(count, sizeof count, "{}", lost_).out;
    to_stderr("WARNING: Writing log lines works again; ");
    to_stderr(std::string_view(count, static_cast<std::size_t>(end - count)));
    to_stderr(" lines were lost\n");
    lost_ = 0;
    taken_since_loss_ = false;
  }

 private:
  std::uint64_t lost_ = 0;  // since the last report that writing works
  bool taken_since_loss_ = false;
};

// Writes one line; running out of memory on the way (a header, an escaped
// copy, a new day's file) loses the line like a failed write.
[[nodiscard]] std::expected<std::size_t, IoError> write_line(LineWriter& writer, std::string_view line) noexcept {
  try {
    return writer.write(line);
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::from_errno(ENOMEM));
  } catch (const std::exception&) {
    return std::unexpected(IoError::from_errno(EIO));
  }
}

[[nodiscard]] std::expected<void, IoError> flush_writer(LineWriter& writer) noexcept {
  try {
    return writer.flush();
  } catch (const std::exception&) {
    return std::unexpected(IoError::from_errno(ENOMEM));
  }
}

// Pages of [data + from, data + to) that lie wholly inside it go back to the
// system; the next write to them finds zeroes on fresh pages.
void give_back(char* data, std::size_t from, std::size_t to) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data) + from;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + to;
  const std::uintptr_t page = page_size();
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = end / page * page;
  if (last <= first) return;
#ifdef __linux__
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_FREE);
#endif
}

}  // namespace

LineQueue::LineQueue(std::shared_ptr<const Clock> clock, std::size_t capacity, std::size_t half_bytes,
                     std::size_t prepared_bytes, std::chrono::milliseconds gathering,
                     std::chrono::milliseconds keep_burst_pages)
    : clock_(std::move(clock)), capacity_(capacity), gathering_(gathering), keep_burst_pages_(keep_burst_pages) {
  // Address space only: pages become resident when first written.
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_NORESERVE
  flags |= MAP_NORESERVE;
#endif
  // Whole pages a half, so that giving one half's pages back never touches
  // the other's; the last try is the smallest half itself.
  std::size_t half = round_down_to_page(half_bytes);
  while (half >= kSmallestQueueHalfBytes) {
    void* block = ::mmap(nullptr, 2 * half, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (block != MAP_FAILED) {
      block_ = block;
      block_bytes_ = 2 * half;
      half_bytes_ = half;
      break;
    }
    if (half == kSmallestQueueHalfBytes) break;
    half = std::max(round_down_to_page(half / 2), kSmallestQueueHalfBytes);
  }
  if (block_ == nullptr) return;
  reserve_bytes_ = std::min(kCrashReserveBytes, half_bytes_ / 4);
  prepared_bytes_ = std::min(round_down_to_page(prepared_bytes), half_bytes_);
  filling_.data = static_cast<char*>(block_);
  writing_.data = filling_.data + half_bytes_;
  // Made resident here, on the thread that sets logging up, rather than by
  // the first callers; in one call where the system has it: touched page by
  // page, each page is a fault of its own, and that was the costliest step of
  // a program's logging set-up (milliseconds in a virtual machine).
  for (Half* h : {&filling_, &writing_}) {
#ifdef MADV_POPULATE_WRITE
    // Any failure but an unknown advice or an unaligned half (memory short)
    // leaves the pages to become resident when used.
    if (prepared_bytes_ == 0 || ::madvise(h->data, prepared_bytes_, MADV_POPULATE_WRITE) == 0 || errno != EINVAL) {
      continue;
    }
#endif
    for (std::size_t at = 0; at < prepared_bytes_; at += page_size()) static_cast<volatile char*>(h->data)[at] = 0;
  }
}

LineQueue::~LineQueue() {
  if (block_ != nullptr) ::munmap(block_, block_bytes_);
}

bool LineQueue::push(std::string_view line, Room room) {
  const std::size_t stored = sizeof(LineLength) + line.size();
  const bool reserved = room == Room::Reserved;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || held_ >= capacity_ + (reserved ? kCrashReserveLines : 0)) return false;
    if (filling_.used + stored > half_bytes_ - (reserved ? 0 : reserve_bytes_)) return false;
    char* at = filling_.data + filling_.used;
    const auto length = static_cast<LineLength>(line.size());
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, line.data(), line.size());
    filling_.used += stored;
    ++filling_.lines;
    accepted_.store(accepted_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    ++held_;
    // A crash report is written at once: the process is about to end.
    wake = writer_waiting_ || (writer_gathering_ && (reserved || past_half()));
    writer_waiting_ = false;
    if (wake) writer_gathering_ = false;
  }
  if (wake) has_lines_.notify_one();
  return true;
}

bool LineQueue::past_half() const { return held_ >= capacity_ / 2 || filling_.used >= half_bytes_ / 2; }

bool LineQueue::on_writer_thread() const noexcept {
  return writer_started_.load(std::memory_order_acquire) && pthread_equal(writer_thread_, pthread_self()) != 0;
}

bool LineQueue::wait_written(std::chrono::milliseconds timeout) {
  // On the writer's own thread nothing else writes: no wait, and no lock,
  // which a crash inside the writer may hold.
  if (on_writer_thread()) return flushed_.load(std::memory_order_acquire) >= accepted_.load(std::memory_order_acquire);
  std::unique_lock lock(mu_);
  const std::uint64_t target = accepted_.load(std::memory_order_relaxed);
  ++flush_waiters_;
  // A writer gathering lines writes them now.
  if (writer_gathering_) {
    writer_gathering_ = false;
    has_lines_.notify_one();
  }
  const auto written = [&] { return flushed_.load(std::memory_order_acquire) >= target; };
  wait_until(progress_, lock, *clock_, clock_->now() + timeout,
             [&] { return written() || finished_.load(std::memory_order_relaxed); });
  --flush_waiters_;
  return written();
}

bool LineQueue::wait_written_in_signal_handler(std::chrono::milliseconds timeout) noexcept {
  const std::uint64_t target = accepted_.load(std::memory_order_acquire);
  const auto written = [&] { return flushed_.load(std::memory_order_acquire) >= target; };
  if (written()) return true;
  if (on_writer_thread()) return false;
  signal_waiters_.fetch_add(1);
  // No lock and no allocation here: the clock's now() only reads the time
  // (the real clock's is clock_gettime), and the queue keeps it alive.
  const Clock& clock = *clock_;
  const Clock::time_point deadline = clock.now() + timeout;
  while (!written() && !finished_.load(std::memory_order_acquire) && clock.now() < deadline) {
    const timespec step{0, 1'000'000};
    ::nanosleep(&step, nullptr);
  }
  signal_waiters_.fetch_sub(1);
  return written();
}

void LineQueue::stop_gathering() {
  std::lock_guard lock(mu_);
  ending_.store(true);
  if (writer_gathering_) {
    writer_gathering_ = false;
    has_lines_.notify_one();
  }
}

void LineQueue::give_back_burst_pages(std::unique_lock<std::mutex>& lock) {
  // The writing half is the writer's alone. The filling half is empty; it
  // trades places first, so that no caller copies into pages going back.
  for (int round = 0; round < 2; ++round) {
    if (writing_.touched > prepared_bytes_) {
      char* data = writing_.data;
      const std::size_t touched = writing_.touched;
      lock.unlock();
      give_back(data, prepared_bytes_, touched);
      lock.lock();
      writing_.touched = prepared_bytes_;
    }
    if (round == 1 || filling_.lines != 0) break;
    std::swap(filling_, writing_);
  }
}

struct WriterThread {
  static void run(const std::shared_ptr<LineQueue>& q, LineWriter& writer) {
    q->writer_thread_ = pthread_self();
    q->writer_started_.store(true, std::memory_order_release);
    LossReport report;
    std::unique_lock lock(q->mu_);
    // Whether everything taken so far has been written and flushed.
    bool caught_up = true;
    const auto burst_pages_resident = [&] {
      return q->filling_.touched > q->prepared_bytes_ || q->writing_.touched > q->prepared_bytes_;
    };
    for (;;) {
      while (q->filling_.lines == 0 && !q->closed_) {
        q->writer_waiting_ = true;
        if (!burst_pages_resident()) {
          q->has_lines_.wait(lock);
        } else if (!wait_until(q->has_lines_, lock, *q->clock_, q->clock_->now() + q->keep_burst_pages_,
                               [&] { return q->filling_.lines != 0 || q->closed_; })) {
          q->writer_waiting_ = false;
          q->give_back_burst_pages(lock);
        }
      }
      if (q->filling_.lines == 0) break;  // closed and drained
      if (caught_up && !q->ending_.load(std::memory_order_relaxed)) {
        // Lines that follow within the gathering time need no wake-up.
        q->writer_gathering_ = true;
        wait_until(q->has_lines_, lock, *q->clock_, q->clock_->now() + q->gathering_, [&] {
          return !q->writer_gathering_ || q->closed_ || q->flush_waiters_ > 0 || q->past_half() ||
                 q->signal_waiters_.load(std::memory_order_relaxed) > 0;
        });
        q->writer_gathering_ = false;
      }
      // Take the pending lines' half whole, handing the callers the half
      // written last, emptied. Every line accepted so far is in it.
      std::swap(q->filling_, q->writing_);
      q->writing_.touched = std::max(q->writing_.touched, q->writing_.used);
      const LineQueue::Half batch = q->writing_;
      const std::uint64_t batch_end = q->accepted_.load(std::memory_order_relaxed);
      lock.unlock();

      const char* at = batch.data;
      for (std::size_t i = 0; i < batch.lines; ++i) {
        LineLength length;
        std::memcpy(&length, at, sizeof length);
        const std::string_view line(at + sizeof length, length);
        at += sizeof length + length;
        // A line that cannot be written is lost. One that is taken may only
        // be buffered: only a flush after it shows that writing works again.
        if (auto written = write_line(writer, line); written) {
          report.took_line();
        } else {
          report.lost_line(written.error());
        }
      }

      lock.lock();
      q->held_ -= batch.lines;
      q->writing_.used = 0;
      q->writing_.lines = 0;
      caught_up = q->filling_.lines == 0;
      // Flushed when everything so far is written, and also while others
      // keep logging when someone waits for this batch's lines.
      if (caught_up || q->flush_waiters_ > 0 || q->signal_waiters_.load(std::memory_order_relaxed) > 0 ||
          q->ending_.load(std::memory_order_relaxed)) {
        lock.unlock();
        if (flush_writer(writer)) {
          report.flushed();
        } else {
          discard_pending_sigpipe();
        }
        lock.lock();
        q->flushed_.store(batch_end, std::memory_order_release);
        q->progress_.notify_all();
      }
    }
    lock.unlock();
    if (auto flushed = flush_writer(writer); !flushed) {
      discard_pending_sigpipe();
      report_error("Failed to flush. Error: ", flushed.error(), "\n");
    }
    lock.lock();
    q->finished_.store(true, std::memory_order_release);
    q->progress_.notify_all();
  }
};

std::expected<StartedWriter, IoError> start_writer(std::unique_ptr<LineWriter> writer, std::string thread_name,
                                                   std::shared_ptr<const Clock> clock, std::size_t capacity,
                                                   std::size_t half_bytes,
                                                   std::chrono::milliseconds gathering,
                                                   std::chrono::milliseconds keep_burst_pages) noexcept {
  // Shared with the thread until it has started: a thread that cannot start
  // must not take the writer with it, so that a smaller try can use it.
  std::shared_ptr<LineWriter> shared_writer;
  try {
    shared_writer = std::move(writer);
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::from_errno(ENOMEM));
  }
  for (std::size_t half = half_bytes;;) {
    std::shared_ptr<LineQueue> queue;
    try {
      queue = std::make_shared<LineQueue>(clock, capacity, half, kQueuePreparedBytes, gathering, keep_burst_pages);
    } catch (const std::bad_alloc&) {
      return std::unexpected(IoError::from_errno(ENOMEM));
    }
    if (queue->half_bytes() == 0) return std::unexpected(IoError::from_errno(ENOMEM));
    auto thread = start_thread(thread_name, [queue, shared_writer]() mutable {
      block_sigpipe_in_this_thread();
      WriterThread::run(queue, *shared_writer);
      // The writer is closed on this thread, also when it outlives its guard.
      shared_writer.reset();
    });
    if (thread) {
      shared_writer.reset();
      return StartedWriter{queue, LogWriterGuard(queue, std::move(*thread))};
    }
    const IoError failure = thread.error();
    // The thread's stack may fit beside a smaller queue.
    if (queue->half_bytes() <= kSmallestQueueHalfBytes) return std::unexpected(failure);
    half = std::max(queue->half_bytes() / 2, kSmallestQueueHalfBytes);
  }
}

LogWriterGuard::LogWriterGuard(std::shared_ptr<LineQueue> queue, Thread thread)
    : queue_(std::move(queue)), thread_(std::move(thread)) {}

LogWriterGuard& LogWriterGuard::operator=(LogWriterGuard&& other) noexcept {
  if (this != &other) {
    finish();
    queue_ = std::move(other.queue_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

LogWriterGuard::~LogWriterGuard() { finish(); }

void LogWriterGuard::finish() {
  if (!queue_) return;
  bool finished;
  {
    std::unique_lock lock(queue_->mu_);
    queue_->closed_ = true;
    queue_->writer_waiting_ = false;
    queue_->has_lines_.notify_one();
    const Clock& clock = *queue_->clock_;
    finished = wait_until(queue_->progress_, lock, clock, clock.now() + std::chrono::seconds(1),
                          [&] { return queue_->finished_.load(); });
  }
  if (thread_.joinable()) {
    if (finished) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  queue_.reset();
}

}  // namespace zorv_pellux_common::logging
