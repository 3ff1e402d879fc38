// Captures the metric events a test process records. The process recorder
// can be installed only once, so a test program has one capture, installed
// on first use and kept until the process ends; a child forked after that
// records into its own copy.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/metrics/catalogue.h"
#include "common/metrics/record.h"

namespace pellux_testing {

class MetricsCapture final : public zorv_pellux_common::metrics::MetricsRecorder {
 public:
  using MetricEvent = zorv_pellux_common::metrics::MetricEvent;
  using Show = std::string (*)(const MetricEvent&);

  static MetricsCapture& installed() {
    static const auto capture = [] {
      auto c = std::make_shared<MetricsCapture>();
      zorv_pellux_common::metrics::GLOBAL_RECORDER.install(c);
      return c;
    }();
    return *capture;
  }

  void record(MetricEvent event) noexcept override {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }

  // The events recorded since the last take(), oldest first, each as `show`
  // writes it (by default its debug text).
  std::vector<std::string> take(Show show = zorv_pellux_common::metrics::debug_string) {
    std::vector<MetricEvent> taken;
    {
      std::lock_guard lock(mu_);
      taken = std::exchange(events_, {});
    }
    std::vector<std::string> shown;
    shown.reserve(taken.size());
    for (const auto& e : taken) shown.push_back(show(e));
    return shown;
  }

 private:
  std::mutex mu_;
  std::vector<MetricEvent> events_;
};

}  // namespace pellux_testing
