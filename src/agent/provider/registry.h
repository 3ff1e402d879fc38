// The provider registry: which PostureProvider serves each provider value,
// and the collection of one provider under its time limit.
//
// What callers may rely on:
// - The registry is built once, before the service starts, and never changes;
//   it is shared read-only by every request.
// - collect() never fails: every outcome (token, provider failure, time limit
//   passed, no provider registered) becomes a ProviderResult, and its metric
//   events are recorded, or appended to a batch that the caller records after
//   it has answered. A token appears only in the result, never in a log line
//   or metric.
// - The time limit is a wait on the registry's clock raced against the
//   collection: when it ends first the collection is cancelled and awaited,
//   and the result is ProviderTimeout. No exception is thrown on the way of a
//   collection that ends by itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "agent.pb.h"
#include "agent/provider/provider.h"
#include "common/base/clock.h"
#include "common/metrics/catalogue.h"

namespace ovra_vpn_client_agent::provider {

// Metric events held back until the reply has been sent.
using MetricBatch = std::vector<zorv_pellux_common::metrics::MetricEvent>;

// Hands every event of `batch` to the process recorder, in order.
void record_all(MetricBatch batch);

class ProviderRegistry {
 public:
  // Keyed explicitly: a provider's provider_type() is not consulted.
  using Providers = std::map<agent::Provider, std::shared_ptr<const PostureProvider>>;

  // `clock` times the collections and their limits.
  ProviderRegistry(Providers providers, std::shared_ptr<const zorv_pellux_common::Clock> clock)
      : providers_(std::move(providers)), clock_(std::move(clock)) {}

  // Runs the provider registered for `provider` under its time limit and
  // turns the outcome into the result for that request entry; records its
  // metric events at once.
  asio::awaitable<agent::ProviderResult> collect(agent::Provider provider) const;
  // The same, appending the metric events to `batch`, which must outlive the
  // collection.
  asio::awaitable<agent::ProviderResult> collect(agent::Provider provider, MetricBatch& batch) const;

  // The result at once when `provider` is not registered or its provider
  // answers without waiting (PostureProvider::collect_now); empty otherwise.
  std::optional<agent::ProviderResult> collect_now(agent::Provider provider, MetricBatch& batch) const;

  bool has(agent::Provider provider) const { return providers_.contains(provider); }

 private:
  Providers providers_;
  std::shared_ptr<const zorv_pellux_common::Clock> clock_;
};

}  // namespace ovra_vpn_client_agent::provider
