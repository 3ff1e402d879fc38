/*
 * Turns a provider's answer into an agent::ProviderResult. A request looks the provider up, then
 * either takes collect_now() at once or runs collect() against the provider's time limit through
 * collect_within(). The answer, an error or a timeout becomes an Outcome. finish() then measures
 * the latency, appends metric events to a batch and builds the result. collect_within() keeps the
 * collection and its deadline in one shared Race, so the caller sees whichever side comes first
 * and always waits for the collection to end.
 */
#include "agent/provider/registry.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "agent/provider/shared_rules.h"
#include "agent_contract/display_names.h"
#include "common/agent_spawn.h"
#include "common/log/log.h"
#include "common/metrics/recorder.h"
#include "common/runtime/runtime.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ovra_vpn_client_agent::provider {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace metrics = zorv_pellux_common::metrics;
using metrics::MetricEvent;
using metrics::dimensions::PostureProviderName;
using zorv_pellux_client_agent_contract::provider_display_name;
using zorv_pellux_client_agent_contract::provider_error_code_display_name;
using zorv_pellux_common::Clock;

// Logging target of this file's warnings.
constexpr std::string_view kTarget = "ovra_vpn_client_agent::provider";

// The outcome of one collection before it becomes a result.
struct Outcome {
  // None means success, and the token is then the answer.
  agent::ProviderErrorCode code = agent::ProviderErrorNone;
  std::string token;
  Details details;
};

// Builds a failed Outcome; its token stays empty.
Outcome failure(agent::ProviderErrorCode code, Details details) {
  Outcome o;
  o.code = code;
  o.details = std::move(details);
  return o;
}

// Only these three providers have a metric dimension. For any other provider, add_metrics records
// nothing at all.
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
  // For example, {path: /x, reason: binary_not_found} gives "path=/x, reason=binary_not_found" in
  // key order, before telemetry_error_text shapes it.
  std::string text;
  for (const auto& [key, value] : details) {
    if (!text.empty()) text += ", ";
    text += key + "=" + redact_jwts(value);
  }
  return zorv_pellux_common::agent_spawn::telemetry_error_text(text);
}

void add_metrics(MetricBatch& batch, agent::Provider provider, const Outcome& outcome, double latency_ms) {
  const auto name = metric_name(provider);
  if (!name) return;
  batch.push_back(MetricEvent::CollectPostureLatency(*name, latency_ms));
  // Each known provider gets one latency event, then events chosen by the code: a count and a log
  // for permission denied or unavailable, a failure value of 0.0 on success, and otherwise 1.0
  // with an error log.
  switch (outcome.code) {
    case agent::ProviderPermissionDenied:
      batch.push_back(MetricEvent::CollectPosturePermissionDenied(*name));
      batch.push_back(MetricEvent::CollectPosturePermissionDeniedLog(*name, details_text(outcome.details)));
      break;
    case agent::ProviderUnavailable:
      batch.push_back(MetricEvent::CollectPostureProviderUnavailable(*name));
      batch.push_back(MetricEvent::CollectPostureProviderUnavailableLog(*name, details_text(outcome.details)));
      break;
    case agent::ProviderErrorNone:
      batch.push_back(MetricEvent::CollectPostureFailure(*name, 0.0));
      break;
    default:
      // ProviderTimeout and ProviderInvalidResponse, among others, land here, with the code's
      // display name in the log.
      batch.push_back(MetricEvent::CollectPostureFailure(*name, 1.0));
      batch.push_back(MetricEvent::CollectPostureErrorLog(*name, provider_error_code_display_name(outcome.code),
                                                          details_text(outcome.details)));
      break;
  }
}

Outcome outcome_of(CollectResult collected) {
  Outcome outcome;
  if (!collected.has_value()) {
    // A provider error passes through with its code and details unchanged.
    outcome = failure(collected.error().code, std::move(collected.error().details));
  } else if (collected.value().empty()) {
    // An empty token is treated as an invalid response, never as a success.
    outcome = failure(agent::ProviderInvalidResponse, {{"reason", "empty_token"}});
  } else {
    outcome.token = std::move(collected.value());
  }
  return outcome;
}

Outcome timed_out(agent::Provider provider, std::chrono::milliseconds limit) {
  // A limit of 2000 ms gives "2000", both in the warning and in the details.
  const auto limit_ms = std::to_string(limit.count());
  logging::warn(kTarget, "Provider collection timed out", logging::field("provider", provider_display_name(provider)),
                logging::field("timeout_ms", limit_ms));
  return failure(agent::ProviderTimeout, {{"timeout_ms", limit_ms}});
}

// Step 6 and 7 of a collection: latency, metric events, the result.
agent::ProviderResult finish(agent::Provider provider, Outcome outcome, const Clock& clock, Clock::time_point started,
                             MetricBatch& batch) {
  // The elapsed time in milliseconds as a double, so fractions are kept.
  const std::chrono::duration<double, std::milli> elapsed = clock.now() - started;
  // Clamped to zero, so a clock that goes back never records a negative latency.
  add_metrics(batch, provider, outcome, elapsed.count() > 0 ? elapsed.count() : 0.0);
  agent::ProviderResult result;
  result.set_provider(provider);
  result.set_error_code(outcome.code);
  // The token is set only on success.
  if (outcome.code == agent::ProviderErrorNone) result.set_token(std::move(outcome.token));
  // Details move into the protobuf map; the keys are already unique because they come from a
  // std::map.
  for (auto& [key, value] : outcome.details) (*result.mutable_details())[key] = std::move(value);
  return result;
}

// The race between a collection and its deadline, on one strand: the
// collection's end and the deadline are both seen by the awaiting coroutine
// through a timer that only they cancel, so neither side throws.
struct Race {
  // The expiry at the clock's maximum never comes in practice, so only a cancel from on_deadline
  // or on_end wakes the wait.
  explicit Race(const asio::any_io_executor& ex) : timer(ex, Clock::time_point::max()) {}
  asio::steady_timer timer;
  asio::cancellation_signal cancel;
  asio::cancellation_signal stop_deadline;
  // Filled by on_end only when the collection ended without an exception.
  std::optional<CollectResult> result;
  // Set once the collection's completion handler has run, whether or not it gave a result.
  bool ended = false;
};

// The provider's collect(), bounded by its limit unless the deadline would lie
// beyond the clock's range. Empty when the limit came first (the collection
// has then been cancelled and has ended).
asio::awaitable<std::optional<CollectResult>> collect_within(std::shared_ptr<const PostureProvider> source,
                                                             std::chrono::milliseconds limit, const Clock& clock) {
  // A negative limit counts as zero, which puts the deadline at now.
  if (limit < std::chrono::milliseconds::zero()) limit = std::chrono::milliseconds::zero();
  const auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(ex);
  const auto now = clock.now();
  // The time left before the clock's maximum. When the limit does not fit in it, no deadline is
  // armed and the collection runs until it ends.
  const auto headroom = Clock::time_point::max() - now;
  if (std::chrono::duration_cast<std::chrono::milliseconds>(headroom) > limit) {
    auto on_deadline = [race](std::error_code ec) {
      // An error code means the wait was stopped through stop_deadline, so only a real expiry
      // wakes the racer.
      if (!ec) race->timer.cancel();
    };
    zorv_pellux_common::runtime::async_wait_until(
        ex, clock, now + limit, asio::bind_cancellation_slot(race->stop_deadline.slot(), std::move(on_deadline)));
  }
  // Capturing source keeps the provider alive until this handler has run, even after the
  // registry's caller is gone.
  auto on_end = [race, source](std::exception_ptr error, CollectResult collected) {
    // Only a cancelled collection ends with an exception; it has no result.
    if (!error) race->result.emplace(std::move(collected));
    race->ended = true;
    race->timer.cancel();
  };
  // The collection runs as its own coroutine on the same executor. Its cancellation slot is tied
  // to race->cancel, so it can be stopped at the deadline.
  asio::co_spawn(ex, source->collect(), asio::bind_cancellation_slot(race->cancel.slot(), std::move(on_end)));
  // Skips the wait when the collection has already ended.
  if (!race->ended) {
    // as_tuple turns the cancel into an error code instead of an exception; that error code is
    // ignored.
    co_await race->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  // Stops the pending deadline wait, so that wait releases race and cannot cancel a later wait.
  race->stop_deadline.emit(asio::cancellation_type::all);
  if (race->ended && race->result) co_return std::move(race->result);
  // Reached after the deadline came first, or after a collection that ended with an exception.
  if (!race->ended) {
    // Each wakeup is followed by another wait until on_end has run. The collection has therefore
    // fully ended, and released what it started, before the timeout is reported.
    race->cancel.emit(asio::cancellation_type::all);
    while (!race->ended) co_await race->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  // An empty value is reported by the caller as a timeout.
  co_return std::nullopt;
}

}  // namespace

// Hands each event to metrics::record in batch order.
void record_all(MetricBatch batch) {
  for (auto& event : batch) metrics::record(std::move(event));
}

asio::awaitable<agent::ProviderResult> ProviderRegistry::collect(agent::Provider provider) const {
  MetricBatch batch;
  // The batch is recorded once, after the whole collection, timeouts included.
  auto result = co_await collect(provider, batch);
  record_all(std::move(batch));
  co_return result;
}

std::optional<agent::ProviderResult> ProviderRegistry::collect_now(agent::Provider provider, MetricBatch& batch) const {
  const auto started = clock_->now();
  auto it = providers_.find(provider);
  // An unregistered provider is answered at once as unavailable, with its metrics, even on this
  // immediate path.
  if (it == providers_.end()) {
    return finish(provider, failure(agent::ProviderUnavailable, {{"reason", "no_implementation_registered"}}), *clock_,
                  started, batch);
  }
  auto collected = it->second->collect_now();
  // Nothing is added to the batch here, so a later collect() measures and records the collection
  // on its own.
  if (!collected) return std::nullopt;
  return finish(provider, outcome_of(std::move(*collected)), *clock_, started, batch);
}

asio::awaitable<agent::ProviderResult> ProviderRegistry::collect(agent::Provider provider, MetricBatch& batch) const {
  const auto started = clock_->now();
  auto it = providers_.find(provider);
  if (it == providers_.end()) {
    co_return finish(provider, failure(agent::ProviderUnavailable, {{"reason", "no_implementation_registered"}}),
                     *clock_, started, batch);
  }
  // Keeps the provider alive for the whole collection.
  std::shared_ptr<const PostureProvider> source = it->second;
  // The limit is read once per collection.
  const std::chrono::milliseconds limit = source->timeout();
  auto collected = co_await collect_within(source, limit, *clock_);
  // An empty value from collect_within means the limit came first.
  Outcome outcome = collected ? outcome_of(std::move(*collected)) : timed_out(provider, limit);
  co_return finish(provider, std::move(outcome), *clock_, started, batch);
}

}  // namespace ovra_vpn_client_agent::provider
