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

#include "common/base/log_thread.h"

namespace zorv_pellux_common::logging {
namespace {

// Each queued line is stored after its length.
using LineLength = std::uint32_t;

// A queue that cannot have its full reservation takes the largest it can get
// down to this; below it, it holds nothing and drops every line.
constexpr std::size_t kSmallestHalfBytes = 64 * 1024;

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
  void lost_line(const IoError& error) {
    discard_pending_sigpipe();
    taken_since_loss_ = false;
    if (lost_++ > 0) return;
    std::fputs(("WARNING: Failed to write log lines: " + to_string(error) +
                "; lines are lost until writing works again\n").c_str(),
               stderr);
  }
  void took_line() { taken_since_loss_ = lost_ > 0; }
  void flushed() {
    if (lost_ == 0 || !taken_since_loss_) return;
    std::fputs(("WARNING: Writing log lines works again; " + std::to_string(lost_) + " lines were lost\n").c_str(),
               stderr);
    lost_ = 0;
    taken_since_loss_ = false;
  }

 private:
  std::uint64_t lost_ = 0;  // since the last report that writing works
  bool taken_since_loss_ = false;
};

}  // namespace

LineQueue::LineQueue(std::size_t capacity, std::size_t half_bytes, std::size_t prepared_bytes,
                     std::chrono::milliseconds gathering)
    : capacity_(capacity), gathering_(gathering) {
  // Address space only: pages become resident when first written.
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_NORESERVE
  flags |= MAP_NORESERVE;
#endif
  for (std::size_t half = half_bytes; half >= kSmallestHalfBytes; half /= 2) {
    void* block = ::mmap(nullptr, 2 * half, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (block == MAP_FAILED) continue;
    block_ = block;
    block_bytes_ = 2 * half;
    half_bytes_ = half;
    break;
  }
  if (block_ == nullptr) return;
  filling_.data = static_cast<char*>(block_);
  writing_.data = filling_.data + half_bytes_;
  // Made resident here, on the thread that sets logging up, rather than by
  // the first callers; in one call where the system has it: touched page by
  // page, each page is a fault of its own, and that was the costliest step of
  // a program's logging set-up (milliseconds in a virtual machine).
  const std::size_t prepared = std::min(prepared_bytes, half_bytes_);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (char* half : {filling_.data, writing_.data}) {
#ifdef MADV_POPULATE_WRITE
    // Any failure but an unknown advice or an unaligned half (memory short)
    // leaves the pages to become resident when used.
    if (::madvise(half, prepared, MADV_POPULATE_WRITE) == 0 || errno != EINVAL) continue;
#endif
    for (std::size_t at = 0; at < prepared; at += page) static_cast<volatile char*>(half)[at] = 0;
  }
}

LineQueue::~LineQueue() {
  if (block_ != nullptr) ::munmap(block_, block_bytes_);
}

bool LineQueue::push(std::string_view line) {
  const std::size_t stored = sizeof(LineLength) + line.size();
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || held_ >= capacity_) return false;
    if (stored > half_bytes_ - filling_.used) return false;
    char* at = filling_.data + filling_.used;
    const auto length = static_cast<LineLength>(line.size());
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, line.data(), line.size());
    filling_.used += stored;
    ++filling_.lines;
    ++accepted_;
    ++held_;
    wake = writer_waiting_ || (writer_gathering_ && past_half());
    writer_waiting_ = false;
    if (wake) writer_gathering_ = false;
  }
  if (wake) has_lines_.notify_one();
  return true;
}

bool LineQueue::past_half() const { return held_ >= capacity_ / 2 || filling_.used >= half_bytes_ / 2; }

bool LineQueue::wait_written(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const std::uint64_t target = accepted_;
  ++flush_waiters_;
  // A writer gathering lines writes them now.
  if (writer_gathering_) {
    writer_gathering_ = false;
    has_lines_.notify_one();
  }
  const bool written =
      progress_.wait_for(lock, timeout, [&] { return flushed_ >= target || finished_; }) && flushed_ >= target;
  --flush_waiters_;
  return written;
}

struct WriterThread {
  static void run(const std::shared_ptr<LineQueue>& q, LineWriter& writer) {
    LossReport report;
    std::unique_lock lock(q->mu_);
    // Whether everything taken so far has been written and flushed.
    bool caught_up = true;
    for (;;) {
      while (q->filling_.lines == 0 && !q->closed_) {
        q->writer_waiting_ = true;
        q->has_lines_.wait(lock);
      }
      if (q->filling_.lines == 0) break;  // closed and drained
      if (caught_up) {
        // Lines that follow within the gathering time need no wake-up.
        q->writer_gathering_ = true;
        q->has_lines_.wait_for(lock, q->gathering_, [&] {
          return !q->writer_gathering_ || q->closed_ || q->flush_waiters_ > 0 || q->past_half();
        });
        q->writer_gathering_ = false;
      }
      // Take the pending lines' half whole, handing the callers the half
      // written last, emptied.
      std::swap(q->filling_, q->writing_);
      const LineQueue::Half batch = q->writing_;
      lock.unlock();

      const char* at = batch.data;
      for (std::size_t i = 0; i < batch.lines; ++i) {
        LineLength length;
        std::memcpy(&length, at, sizeof length);
        const std::string_view line(at + sizeof length, length);
        at += sizeof length + length;
        // A line that cannot be written is lost. One that is taken may only
        // be buffered: only a flush after it shows that writing works again.
        if (auto written = writer.write(line); written) {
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
      if (caught_up) {
        // Everything accepted so far has been written: flush it.
        const std::uint64_t written_up_to = q->accepted_;
        lock.unlock();
        if (writer.flush()) {
          report.flushed();
        } else {
          discard_pending_sigpipe();
        }
        lock.lock();
        q->flushed_ = written_up_to;
        q->progress_.notify_all();
      }
    }
    lock.unlock();
    if (auto flushed = writer.flush(); !flushed) {
      discard_pending_sigpipe();
      std::fputs(("Failed to flush. Error: " + to_string(flushed.error()) + "\n").c_str(), stderr);
    }
    lock.lock();
    q->finished_ = true;
    q->progress_.notify_all();
  }
};

StartedWriter start_writer(std::unique_ptr<LineWriter> writer, std::string thread_name, std::size_t capacity,
                           std::size_t half_bytes, std::chrono::milliseconds gathering) {
  auto queue = std::make_shared<LineQueue>(capacity, half_bytes, kQueuePreparedBytes, gathering);
  std::thread thread([queue, writer = std::move(writer), name = std::move(thread_name)]() {
    block_sigpipe_in_this_thread();
    set_thread_name(name);
    WriterThread::run(queue, *writer);
  });
  return StartedWriter{queue, LogWriterGuard(queue, std::move(thread))};
}

LogWriterGuard::LogWriterGuard(std::shared_ptr<LineQueue> queue, std::thread thread)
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
    finished = queue_->progress_.wait_for(lock, std::chrono::seconds(1), [&] { return queue_->finished_; });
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
