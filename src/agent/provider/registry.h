// The provider registry: which PostureProvider serves each provider value,
// and the collection of one provider under its time limit.
//
// What callers may rely on:
// - The registry is built once, before the service starts, and never changes;
//   it is shared read-only by every request.
// - collect() never fails: every outcome (token, provider failure, time limit
//   passed, no provider registered) becomes a ProviderResult, and its metric
//   events are recorded. A token appears only in the result, never in a log
//   line or metric.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <asio/awaitable.hpp>

#include "agent.pb.h"
#include "agent/provider/provider.h"

namespace ovra_vpn_client_agent::provider {

class ProviderRegistry {
 public:
  // Keyed explicitly: a provider's provider_type() is not consulted.
  using Providers = std::map<agent::Provider, std::shared_ptr<const PostureProvider>>;

  explicit ProviderRegistry(Providers providers) : providers_(std::move(providers)) {}

  // Runs the provider registered for `provider` under its time limit and
  // turns the outcome into the result for that request entry.
  asio::awaitable<agent::ProviderResult> collect(agent::Provider provider) const;

  bool has(agent::Provider provider) const { return providers_.contains(provider); }

 private:
  Providers providers_;
};

}  // namespace ovra_vpn_client_agent::provider
