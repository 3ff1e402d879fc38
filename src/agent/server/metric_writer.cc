#include "agent/server/metric_writer.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "common/metrics/record.h"

namespace ovra_vpn_client_agent::server {

namespace metrics = zorv_pellux_common::metrics;

constexpr std::chrono::milliseconds kGathering{20};

MetricWriter::MetricWriter() {
  try {
    thread_ = std::thread([this] { write_until_stopped(); });
    running_ = true;
  } catch (const std::system_error&) {
    // Without a thread, events are recorded where they are posted.
  }
}

MetricWriter::~MetricWriter() { stop(); }

void MetricWriter::post(Batch batch) {
  if (batch.empty()) return;
  std::unique_lock lock(mu_);
  if (!running_ || stopping_) {
    lock.unlock();
    for (auto& event : batch) metrics::record(std::move(event));
    return;
  }
  if (queued_.empty()) {
    queued_ = std::move(batch);
  } else {
    for (auto& event : batch) queued_.push_back(std::move(event));
  }
  const bool wake = waiting_;
  lock.unlock();
  if (wake) wake_.notify_one();
}

void MetricWriter::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  // The writer only waits on the store, whose waits are bounded (its busy
  // time-out), so joining it ends.
  if (thread_.joinable()) thread_.join();
}

void MetricWriter::write_until_stopped() {
  Batch writing;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      waiting_ = true;
      wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      waiting_ = false;
      // Gathers what the next requests bring before writing, so that a busy
      // agent wakes this thread a few times per second rather than per reply.
      wake_.wait_for(lock, kGathering, [this] { return stopping_; });
      if (queued_.empty()) return;  // stopping, everything written
      writing.swap(queued_);
    }
    for (auto& event : writing) metrics::record(std::move(event));
    writing.clear();
  }
}

}  // namespace ovra_vpn_client_agent::server
