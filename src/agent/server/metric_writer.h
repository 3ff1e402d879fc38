// Writes the metric events of answered requests into the metrics store on a
// thread of its own, so that a request's reply never waits for the store.
//
// What callers may rely on:
// - post() only queues (a short lock, no store access); events are recorded
//   through metrics::record in the order they were posted, within a few tens
//   of milliseconds (the writer gathers what arrives meanwhile).
// - stop() records everything posted before it, then ends the thread; events
//   posted afterwards are recorded at once on the poster's thread. Nothing
//   posted is dropped.
#pragma once

#include <vector>

#include "agent/server/side_worker.h"
#include "common/metrics/catalogue.h"

namespace ovra_vpn_client_agent::server {

class MetricWriter {
 public:
  using Batch = std::vector<zorv_pellux_common::metrics::MetricEvent>;

  MetricWriter();
  MetricWriter(const MetricWriter&) = delete;
  MetricWriter& operator=(const MetricWriter&) = delete;

  void post(Batch batch);
  void stop();

 private:
  SideWorker writer_;
};

}  // namespace ovra_vpn_client_agent::server
