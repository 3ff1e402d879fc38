// A line writer for tests of the writers and of what reaches a destination:
// it keeps what it is given in a Record the test holds, and can be made to
// stall, fail or run out of memory on cue; with the steps that stall it.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/io_error.h"
#include "common/logging/writer.h"

namespace zorv_pellux_common::logging::test_writers {

// What a RecordingWriter saw, and how it behaves; shared, so that it outlives
// the writer thread. Lock `mu` to read or set it.
struct Record {
  std::mutex mu;
  std::condition_variable cv;  // told of each write begun, flush and the writer's end
  std::vector<std::string> lines;  // one entry a write
  int flushes = 0;
  bool blocked = false;   // write() waits while set
  bool entered = false;   // a write() has started
  bool fail_flush = false;
  bool fail_write = false;  // write() fails (nothing recorded) while set
  bool destroyed = false;
  bool keep_lines = true;  // else only counted
  std::size_t written = 0;
  std::string no_memory_for;  // write() of this line runs out of memory
  std::function<void()> on_write;  // called by each write()

  // Everything written so far, in order.
  std::string text() {
    std::lock_guard lock(mu);
    std::string all;
    for (const auto& line : lines) all += line;
    return all;
  }
};

class RecordingWriter final : public LineWriter {
 public:
  explicit RecordingWriter(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  ~RecordingWriter() override {
    std::lock_guard lock(r_->mu);
    r_->destroyed = true;
    r_->cv.notify_all();
  }
  [[nodiscard]] std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    std::unique_lock lock(r_->mu);
    r_->entered = true;
    r_->cv.notify_all();
    r_->cv.wait(lock, [&] { return !r_->blocked; });
    if (r_->on_write) r_->on_write();
    if (!r_->no_memory_for.empty() && bytes == r_->no_memory_for) throw std::bad_alloc();
    if (r_->fail_write) return std::unexpected(IoError::from_errno(ENOSPC));
    if (r_->keep_lines) r_->lines.emplace_back(bytes);
    ++r_->written;
    return bytes.size();
  }
  [[nodiscard]] std::expected<void, IoError> flush() override {
    std::lock_guard lock(r_->mu);
    ++r_->flushes;
    r_->cv.notify_all();
    if (r_->fail_flush) return std::unexpected(IoError::from_errno(ENOSPC));
    return {};
  }

 private:
  std::shared_ptr<Record> r_;
};

inline void set_blocked(Record& r, bool blocked) {
  std::lock_guard lock(r.mu);
  r.blocked = blocked;
  r.cv.notify_all();
}

inline void wait_entered(Record& r) {
  std::unique_lock lock(r.mu);
  r.cv.wait(lock, [&] { return r.entered; });
}

// Stops the writer in its next write and waits until it is there.
inline void stall(Record& r, LineQueue& queue) {
  {
    std::lock_guard lock(r.mu);
    r.blocked = true;
    r.entered = false;
  }
  std::string first = "first\n";
  ASSERT_TRUE(queue.push(first));
  wait_entered(r);
}

}  // namespace zorv_pellux_common::logging::test_writers
