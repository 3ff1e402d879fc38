// Recording a metrics event from any code.
//
// Any code records a catalogue event with metrics::record. The event goes to
// the recorder installed in GLOBAL_RECORDER, or is dropped silently while none
// is installed (metrics never initialised, or their initialisation failed):
//
//   metrics::record(metrics::MetricEvent::AgentStart());
//
// record never throws and reports nothing back; a failed write is logged by
// the recorder and the event is lost. The recorder over the store and its
// set-up are in common/metrics/recorder.h.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

#include "common/metrics/catalogue.h"

namespace zorv_pellux_common::metrics {

// A metrics sink. Shared by reference count and used from any thread.
class MetricsRecorder {
 public:
  virtual ~MetricsRecorder() = default;
  // Takes the event over. Failures stay inside the recorder.
  virtual void record(MetricEvent event) noexcept = 0;
  // Like record, but the call waits for the store at most `patience` (never
  // longer than record would), and no longer once `stop` is requested; an
  // event not written by then is lost as a failed write is. With no patience
  // left the write is still tried once, without waiting. A sink that never
  // waits may leave this to record.
  virtual void record_within(MetricEvent event, std::chrono::milliseconds /*patience*/,
                             std::stop_token /*stop*/) noexcept {
    record(std::move(event));
  }
};

// The process-wide recorder slot: empty at start, set at most once, and then
// never replaced or cleared for the life of the process (the recorder is kept
// alive until the process ends, so recording stays safe even during exit).
class GlobalRecorder {
 public:
  // Installs `recorder` if the slot is still empty; returns whether it did.
  // Safe to race with other installs and with get().
  bool install(std::shared_ptr<MetricsRecorder> recorder);
  // The installed recorder, or null.
  MetricsRecorder* get() const noexcept;

 private:
  std::atomic<std::shared_ptr<MetricsRecorder>*> slot_{nullptr};
};

extern constinit GlobalRecorder GLOBAL_RECORDER;

// Hands the event to the installed recorder, or drops it when none is.
void record(MetricEvent event) noexcept;
// The same through MetricsRecorder::record_within.
void record_within(MetricEvent event, std::chrono::milliseconds patience, std::stop_token stop = {}) noexcept;

}  // namespace zorv_pellux_common::metrics
