/*
 * Holds the process-wide recorder slot and forwards events to the recorder in it. install
 * publishes a heap-held shared_ptr with one compare-exchange, so only the first non-null recorder
 * is kept. get reads that pointer with acquire ordering. record and record_within drop the event
 * while the slot is empty.
 */
#include "common/metrics/record.h"

#include <utility>

namespace zorv_pellux_common::metrics {

constinit GlobalRecorder GLOBAL_RECORDER;

bool GlobalRecorder::install(std::shared_ptr<MetricsRecorder> recorder) {
  if (!recorder || slot_.load(std::memory_order_acquire) != nullptr) return false;
  // Never freed: the installed recorder lives until the process ends.
  auto* held = new std::shared_ptr<MetricsRecorder>(std::move(recorder));
  std::shared_ptr<MetricsRecorder>* expected = nullptr;
  if (slot_.compare_exchange_strong(expected, held, std::memory_order_acq_rel)) return true;
  delete held;
  return false;
}

MetricsRecorder* GlobalRecorder::get() const noexcept {
  const auto* held = slot_.load(std::memory_order_acquire);
  return held != nullptr ? held->get() : nullptr;
}

void record(MetricEvent event) noexcept {
  if (MetricsRecorder* recorder = GLOBAL_RECORDER.get()) recorder->record(std::move(event));
}

void record_within(MetricEvent event, std::chrono::milliseconds patience, std::stop_token stop) noexcept {
  if (MetricsRecorder* recorder = GLOBAL_RECORDER.get()) recorder->record_within(std::move(event), patience, std::move(stop));
}

}  // namespace zorv_pellux_common::metrics
