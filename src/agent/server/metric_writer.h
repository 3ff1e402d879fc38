// Writes the metric events of answered requests into the metrics store on a
// thread of its own, so that a request's reply never waits for the store.
//
// What callers may rely on:
// - post() only queues (a short lock, no store access); events are recorded
//   in the order they were posted, within a few tens of milliseconds (the
//   writer gathers what arrives meanwhile).
// - An event's whole wait, in the queue and then for the store, ends by the
//   store's busy time-out (5000 ms) after it was posted, as if its poster had
//   recorded it: a store that another process keeps locked costs each event
//   at most that, and the queue never holds more than that much behind it.
// - stop() records what was posted before it within kDrainLimit in all, then
//   ends the thread: a write still waiting for the store gives up at once,
//   each later one waits at most what is left of the limit, and what is left
//   when it has passed is dropped, with one warning "Metric events dropped at
//   shutdown" (fields `dropped` and `limit_ms`). Events posted afterwards are
//   recorded on the poster's thread within what is left of that limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <vector>

#include "agent/server/side_worker.h"
#include "common/base/clock.h"
#include "common/metrics/catalogue.h"
#include "common/metrics/record.h"

namespace ovra_vpn_client_agent::server {

class MetricWriter {
 public:
  using Batch = std::vector<zorv_pellux_common::metrics::MetricEvent>;

  // Short enough that the stop of the whole agent stays within the 5 s that
  // the uninstaller gives it before SIGKILL.
  static constexpr std::chrono::milliseconds kDrainLimit{2000};

  // Events go to `recorder`, or to the process-wide recorder when it is null.
  explicit MetricWriter(std::shared_ptr<const zorv_pellux_common::Clock> clock,
                        std::shared_ptr<zorv_pellux_common::metrics::MetricsRecorder> recorder = nullptr);
  ~MetricWriter();
  MetricWriter(const MetricWriter&) = delete;
  MetricWriter& operator=(const MetricWriter&) = delete;

  void post(Batch batch);
  void stop();

 private:
  using TimePoint = zorv_pellux_common::Clock::time_point;
  void write(Batch& batch, TimePoint posted);
  void record(zorv_pellux_common::metrics::MetricEvent event, std::chrono::milliseconds patience,
              std::stop_token stop);

  const std::shared_ptr<const zorv_pellux_common::Clock> clock_;
  const std::shared_ptr<zorv_pellux_common::metrics::MetricsRecorder> recorder_;
  std::atomic<bool> stop_called_{false};
  // Set by stop() before `draining_`, read after it.
  TimePoint drain_deadline_{};
  std::atomic<bool> draining_{false};
  // Requested when the drain begins: a write begun before it would otherwise
  // wait out its own limit.
  std::stop_source in_service_;
  std::atomic<std::size_t> dropped_{0};
  // Last, so that its thread has ended before the members above go.
  SideWorker writer_;
};

}  // namespace ovra_vpn_client_agent::server
