#include "agent/server/metric_writer.h"

#include <chrono>
#include <memory>
#include <utility>

#include "common/metrics/record.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace metrics = zorv_pellux_common::metrics;

// Gathers what the next requests bring before writing, so that a busy agent
// wakes the writer a few times per second rather than per reply.
constexpr std::chrono::milliseconds kGathering{20};

void record_all(MetricWriter::Batch& batch) {
  for (auto& event : batch) metrics::record(std::move(event));
}

}  // namespace

MetricWriter::MetricWriter() : writer_(kGathering) {}

void MetricWriter::post(Batch batch) {
  if (batch.empty()) return;
  auto queued = std::make_shared<Batch>(std::move(batch));
  // Without a writer thread, or once stopped, the events are recorded here.
  if (!writer_.post([queued] { record_all(*queued); })) record_all(*queued);
}

// The writer only waits on the store, whose waits are bounded (its busy
// time-out), so stopping it ends.
void MetricWriter::stop() { writer_.stop(); }

}  // namespace ovra_vpn_client_agent::server
