#include "agent/provider/registry.h"

#include <chrono>
#include <string>
#include <utility>

#include "agent/provider/shared_rules.h"
#include "agent_contract/display_names.h"
#include "common/agent_spawn.h"
#include "common/logging/event.h"
#include "common/metrics/recorder.h"
#include "common/runtime.h"

namespace ovra_vpn_client_agent::provider {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace metrics = zorv_pellux_common::metrics;
using metrics::MetricEvent;
using metrics::dimensions::PostureProviderName;
using zorv_pellux_client_agent_contract::provider_display_name;
using zorv_pellux_client_agent_contract::provider_error_code_display_name;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::provider";

// The outcome of one collection before it becomes a result.
struct Outcome {
  agent::ProviderErrorCode code = agent::ProviderErrorNone;
  std::string token;
  Details details;
};

Outcome failure(agent::ProviderErrorCode code, Details details) {
  Outcome o;
  o.code = code;
  o.details = std::move(details);
  return o;
}

std::optional<PostureProviderName> metric_name(agent::Provider provider) {
  switch (provider) {
    case agent::PROVIDER_CROWDSTRIKE: return PostureProviderName::CrowdStrike;
    case agent::PROVIDER_JAMF: return PostureProviderName::Jamf;
    case agent::PROVIDER_JUMPCLOUD: return PostureProviderName::JumpCloud;
    default: return std::nullopt;
  }
}

// "key=value, key=value", sanitised and cut for telemetry. A value may hold
// text a host chose, so token-like words are redacted here (the daemon's
// result keeps them).
std::string details_text(const Details& details) {
  std::string text;
  for (const auto& [key, value] : details) {
    if (!text.empty()) text += ", ";
    text += key + "=" + redact_jwts(value);
  }
  return zorv_pellux_common::agent_spawn::telemetry_error_text(text);
}

void record_metrics(agent::Provider provider, const Outcome& outcome, double latency_ms) {
  const auto name = metric_name(provider);
  if (!name) return;
  metrics::record(MetricEvent::CollectPostureLatency(*name, latency_ms));
  switch (outcome.code) {
    case agent::ProviderPermissionDenied:
      metrics::record(MetricEvent::CollectPosturePermissionDenied(*name));
      metrics::record(MetricEvent::CollectPosturePermissionDeniedLog(*name, details_text(outcome.details)));
      break;
    case agent::ProviderUnavailable:
      metrics::record(MetricEvent::CollectPostureProviderUnavailable(*name));
      metrics::record(MetricEvent::CollectPostureProviderUnavailableLog(*name, details_text(outcome.details)));
      break;
    case agent::ProviderErrorNone:
      metrics::record(MetricEvent::CollectPostureFailure(*name, 0.0));
      break;
    default:
      metrics::record(MetricEvent::CollectPostureFailure(*name, 1.0));
      metrics::record(MetricEvent::CollectPostureErrorLog(*name, provider_error_code_display_name(outcome.code),
                                                          details_text(outcome.details)));
      break;
  }
}

// The provider's collect(), bounded by its limit unless the deadline would lie
// beyond the clock's range.
asio::awaitable<std::expected<CollectResult, zorv_pellux_common::runtime::TimedOut>> collect_within(
    const PostureProvider& provider, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  if (limit < std::chrono::milliseconds::zero()) limit = std::chrono::milliseconds::zero();
  const auto headroom = Clock::time_point::max() - Clock::now();
  auto collection = provider.collect();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(headroom) <= limit) {
    co_return co_await std::move(collection);
  }
  co_return co_await zorv_pellux_common::runtime::with_time_limit(std::move(collection), limit);
}

}  // namespace

asio::awaitable<agent::ProviderResult> ProviderRegistry::collect(agent::Provider provider) const {
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome;
  auto it = providers_.find(provider);
  if (it == providers_.end()) {
    outcome = failure(agent::ProviderUnavailable, {{"reason", "no_implementation_registered"}});
  } else {
    // Keeps the provider alive for the whole collection.
    std::shared_ptr<const PostureProvider> source = it->second;
    const std::chrono::milliseconds limit = source->timeout();
    auto collected = co_await collect_within(*source, limit);
    if (!collected) {
      const auto limit_ms = std::to_string(limit.count());
      logging::warn(kTarget, "Provider collection timed out", logging::field("provider", provider_display_name(provider)),
                    logging::field("timeout_ms", limit_ms));
      outcome = failure(agent::ProviderTimeout, {{"timeout_ms", limit_ms}});
    } else if (!collected->has_value()) {
      outcome = failure(collected->error().code, std::move(collected->error().details));
    } else if (collected->value().empty()) {
      outcome = failure(agent::ProviderInvalidResponse, {{"reason", "empty_token"}});
    } else {
      outcome.token = std::move(collected->value());
    }
  }

  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  record_metrics(provider, outcome, elapsed.count() > 0 ? elapsed.count() : 0.0);

  agent::ProviderResult result;
  result.set_provider(provider);
  result.set_error_code(outcome.code);
  if (outcome.code == agent::ProviderErrorNone) result.set_token(std::move(outcome.token));
  for (auto& [key, value] : outcome.details) (*result.mutable_details())[key] = std::move(value);
  co_return result;
}

}  // namespace ovra_vpn_client_agent::provider
