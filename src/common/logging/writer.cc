#include "common/logging/writer.h"

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <ctime>
#include <optional>

#include "common/logging/thread.h"

namespace zorv_pellux_common::logging {
namespace {

// The largest block of line bytes the writer keeps for the next batch after
// a burst; a larger one is freed.
constexpr std::size_t kLargestSpareBytes = 4 * 1024 * 1024;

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

bool LineQueue::push(std::string_view line) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || held_.load(std::memory_order_relaxed) >= capacity_) return false;
    bytes_.append(line);
    ends_.push_back(bytes_.size());
    ++accepted_;
    held_.fetch_add(1, std::memory_order_relaxed);
    wake = writer_waiting_;
    writer_waiting_ = false;
  }
  if (wake) has_lines_.notify_one();
  return true;
}

bool LineQueue::wait_written(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const std::uint64_t target = accepted_;
  return progress_.wait_for(lock, timeout, [&] { return flushed_ >= target || finished_; }) &&
         flushed_ >= target;
}

struct WriterThread {
  static void run(const std::shared_ptr<LineQueue>& q, LineWriter& writer) {
    std::string bytes;
    std::vector<std::size_t> ends;
    LossReport report;
    std::unique_lock lock(q->mu_);
    for (;;) {
      while (q->ends_.empty() && !q->closed_) {
        q->writer_waiting_ = true;
        q->has_lines_.wait(lock);
      }
      if (q->ends_.empty()) break;  // closed and drained
      // Take the pending lines whole, leaving the emptied block of the last
      // batch in their place for the callers to fill.
      bytes.swap(q->bytes_);
      ends.swap(q->ends_);
      lock.unlock();

      std::size_t start = 0;
      for (const std::size_t end : ends) {
        // A line that cannot be written is lost. One that is taken may only
        // be buffered: only a flush after it shows that writing works again.
        if (auto written = writer.write(std::string_view(bytes).substr(start, end - start)); written) {
          report.took_line();
        } else {
          report.lost_line(written.error());
        }
        start = end;
        q->held_.fetch_sub(1, std::memory_order_relaxed);
      }
      if (bytes.capacity() > kLargestSpareBytes) {
        std::string().swap(bytes);
        std::vector<std::size_t>().swap(ends);
      } else {
        bytes.clear();
        ends.clear();
      }

      lock.lock();
      if (q->ends_.empty()) {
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

StartedWriter start_writer(std::unique_ptr<LineWriter> writer, std::string thread_name, std::size_t capacity) {
  auto queue = std::make_shared<LineQueue>(capacity);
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
