#include "agent/server/metric_writer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/log/log.h"
#include "common/metrics/store.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace metrics = zorv_pellux_common::metrics;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::server";

// Gathers what the next requests bring before writing, so that a busy agent
// wakes the writer a few times per second rather than per reply.
constexpr milliseconds kGathering{20};

// What an event's poster would have waited, recording it itself.
constexpr milliseconds kEventLimit{zorv_pellux_common::metrics::store::kBusyTimeoutMs};

// Rounded up: a write given less would end just short of the deadline, and
// the events after it would each be tried once more without waiting.
milliseconds left_until(zorv_pellux_common::Clock::time_point deadline, zorv_pellux_common::Clock::time_point now) {
  return std::max(milliseconds::zero(), std::chrono::ceil<milliseconds>(deadline - now));
}

}  // namespace

MetricWriter::MetricWriter(std::shared_ptr<const zorv_pellux_common::Clock> clock,
                           std::shared_ptr<metrics::MetricsRecorder> recorder)
    : clock_(std::move(clock)), recorder_(std::move(recorder)), writer_("metric-writer", clock_, kGathering) {}

MetricWriter::~MetricWriter() { stop(); }

void MetricWriter::post(Batch batch) {
  if (batch.empty()) return;
  const TimePoint posted = clock_->now();
  auto queued = std::make_shared<Batch>(std::move(batch));
  if (writer_.post([this, queued, posted] { write(*queued, posted); })) return;
  // No writer thread, or it has stopped: the events are recorded here.
  for (auto& event : *queued) {
    const milliseconds patience =
        draining_.load(std::memory_order_acquire) ? left_until(drain_deadline_, clock_->now()) : kEventLimit;
    record(std::move(event), patience, {});
  }
}

void MetricWriter::write(Batch& batch, TimePoint posted) {
  for (auto& event : batch) {
    const TimePoint now = clock_->now();
    const milliseconds own = left_until(posted + kEventLimit, now);
    if (!draining_.load(std::memory_order_acquire)) {
      record(std::move(event), own, in_service_.get_token());
    } else if (now < drain_deadline_) {
      record(std::move(event), std::min(own, left_until(drain_deadline_, now)), {});
    } else {
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

void MetricWriter::record(metrics::MetricEvent event, milliseconds patience, std::stop_token stop) {
  if (recorder_) {
    recorder_->record_within(std::move(event), patience, std::move(stop));
  } else {
    metrics::record_within(std::move(event), patience, std::move(stop));
  }
}

void MetricWriter::stop() {
  if (stop_called_.exchange(true)) return;
  drain_deadline_ = clock_->now() + kDrainLimit;
  draining_.store(true, std::memory_order_release);
  in_service_.request_stop();
  writer_.stop();
  if (const std::size_t dropped = dropped_.load(std::memory_order_relaxed); dropped > 0) {
    logging::warn(kTarget, "Metric events dropped at shutdown",
                  logging::field("dropped", static_cast<std::uint64_t>(dropped)),
                  logging::field("limit_ms", static_cast<std::uint64_t>(kDrainLimit.count())));
  }
}

}  // namespace ovra_vpn_client_agent::server
