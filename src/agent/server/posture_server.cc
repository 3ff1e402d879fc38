/*
 * Answers a posture request in stages. check() validates the raw provider integers and builds a
 * Collection with one empty result slot per entry. collect_now() fills the slots whose providers
 * answer without waiting, and collect_rest() runs the remaining ones concurrently on the calling
 * coroutine's executor. respond() moves the results into the reply in request order, and
 * collect_posture() chains these steps and records the metric events only after the reply is
 * built. The Collection is shared through a shared_ptr so that spawned collections can write their
 * slots while the request waits.
 */
#include "agent/server/posture_server.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <asio/experimental/as_tuple.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log/log.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace logging = zorv_pellux_common::logging;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::server";

// Holds the registry for as long as the collection runs; `batch` lives in the
// request's shared state.
asio::awaitable<agent::ProviderResult> collect_one(std::shared_ptr<const provider::ProviderRegistry> registry,
                                                   agent::Provider provider, provider::MetricBatch& batch) {
  // The shared_ptr parameter is copied into the coroutine frame, so the registry stays alive until
  // this collection finishes, whatever happens to the caller's copy.
  co_return co_await registry->collect(provider, batch);
}

// The waiting collections of one request, all started at once on the
// request's own executor; the timer wakes the request when the last ends.
struct Waiting {
  // cancel and metrics are sized n up front so that spawned collection k owns slot k; neither
  // vector is resized afterwards, so a reference to metrics[k] stays valid while collection k
  // runs.
  Waiting(const asio::any_io_executor& ex, std::size_t n) : all_done(ex), cancel(n), metrics(n) {}
  asio::steady_timer all_done;
  // One per collection, so that a cancelled request ends its collections.
  std::vector<asio::cancellation_signal> cancel;
  std::vector<provider::MetricBatch> metrics;
  // Holds the first exception thrown by any collection; later ones are dropped.
  std::exception_ptr error;
  // Counts the collections still running; the completion handler that brings it to zero cancels
  // all_done to wake the waiting request.
  std::size_t pending = 0;
};

grpc::Status invalid_argument(std::string message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

}  // namespace

std::expected<Collection, grpc::Status> PostureServer::check(std::span<const std::int32_t> raw) const {
  // The length is checked before anything is formatted or logged, so an oversized list costs no
  // work in proportion to its size.
  if (raw.size() > kMaxProviders) {
    logging::warn(kTarget, "CollectPosture rejected: too many providers", logging::field("provider_count", raw.size()),
                  logging::field("limit", kMaxProviders));
    return std::unexpected(invalid_argument(
        fmt::format("providers list holds {} entries; at most {} are accepted", raw.size(), kMaxProviders)));
  }
  const std::string listed = fmt::format("[{}]", fmt::join(raw, ", "));
  logging::info(kTarget, "Device posture collection requested", logging::field("providers", listed));
  logging::debug(kTarget, "collect_posture RPC received", logging::field("provider_count", raw.size()),
                 logging::field("providers", listed));

  if (raw.empty()) {
    logging::warn(kTarget, "CollectPosture rejected: providers list is empty");
    return std::unexpected(invalid_argument("providers list must be non-empty"));
  }
  // Values outside the enumeration are checked before 0, so {0, 9} is reported as unknown value 9
  // rather than as unspecified.
  const auto unknown = std::ranges::find_if(raw, [](std::int32_t v) { return !agent::Provider_IsValid(v); });
  if (unknown != raw.end()) {
    logging::warn(kTarget, "CollectPosture rejected: unknown provider value", logging::field("value", *unknown));
    return std::unexpected(invalid_argument(fmt::format("unknown provider value: {}", *unknown)));
  }
  // 0 passes Provider_IsValid because it is an enumeration value, so it needs its own check.
  if (std::ranges::find(raw, agent::PROVIDER_UNSPECIFIED) != raw.end()) {
    logging::warn(kTarget, "CollectPosture rejected: PROVIDER_UNSPECIFIED in request");
    return std::unexpected(invalid_argument("PROVIDER_UNSPECIFIED (0) is not a valid provider"));
  }
  Collection collection;
  collection.providers.reserve(raw.size());
  for (auto v : raw) collection.providers.push_back(static_cast<agent::Provider>(v));
  // Adds one empty optional per entry. An empty slot means that entry is not collected yet, and
  // both collect_now and collect_rest rely on this.
  collection.results.resize(raw.size());
  return collection;
}

bool PostureServer::collect_now(Collection& collection) const {
  bool all = true;
  for (std::size_t i = 0; i < collection.providers.size(); ++i) {
    // Filled slots are left alone, so only entries without a result are tried.
    if (collection.results[i]) continue;
    // Every entry here appends to the one shared metrics batch; an empty optional leaves the slot
    // for collect_rest.
    collection.results[i] = registry_->collect_now(collection.providers[i], collection.metrics);
    all = all && collection.results[i].has_value();
  }
  return all;
}

asio::awaitable<void> PostureServer::collect_rest(std::shared_ptr<Collection> collection) const {
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < collection->results.size(); ++i) {
    if (!collection->results[i]) left.push_back(i);
  }
  if (left.empty()) co_return;
  if (left.size() == 1) {
    // Nothing to run beside it: no separate task needed.
    const std::size_t i = left[0];
    // A single remaining entry is awaited directly and writes straight into the shared metrics
    // batch.
    collection->results[i] = co_await registry_->collect(collection->providers[i], collection->metrics);
    co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  auto waiting = std::make_shared<Waiting>(ex, left.size());
  waiting->pending = left.size();
  std::shared_ptr<const provider::ProviderRegistry> registry = registry_;
  for (std::size_t k = 0; k < left.size(); ++k) {
    const std::size_t i = left[k];
    auto on_done = [waiting, collection, i](std::exception_ptr e, agent::ProviderResult result) {
      if (e) {
        if (!waiting->error) waiting->error = e;
      } else {
        collection->results[i] = std::move(result);
      }
      if (--waiting->pending == 0) waiting->all_done.cancel();
    };
    // Collection k writes its events into waiting->metrics[k] instead of the shared batch, so
    // concurrent collections never append to the same vector; its cancellation slot is tied to
    // cancel[k].
    asio::co_spawn(ex, collect_one(registry, collection->providers[i], waiting->metrics[k]),
                   asio::bind_cancellation_slot(waiting->cancel[k].slot(), std::move(on_done)));
  }
  if (waiting->pending > 0) {
    // The timer never expires on its own, so the wait ends only through cancel(): either the last
    // handler calls it or the request is cancelled. as_tuple keeps an aborted wait from throwing.
    waiting->all_done.expires_at(asio::steady_timer::time_point::max());
    co_await waiting->all_done.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  // If collections are still pending after the wake-up, the wait was cancelled from outside rather
  // than by the last handler.
  if (waiting->pending > 0) {
    // The request itself was cancelled.
    for (auto& c : waiting->cancel) c.emit(asio::cancellation_type::all);
    // Every child is signalled before the request reports itself aborted; the handlers' captured
    // shared_ptrs keep waiting and collection alive until the children end.
    throw asio::system_error(asio::error::operation_aborted);
  }
  // A collection that threw fails the whole request with its exception, but only after every
  // collection has ended.
  if (waiting->error) std::rethrow_exception(waiting->error);
  // Each collection's events together, in request order.
  for (auto& batch : waiting->metrics) {
    // Batches are appended in entry order after the events collect_now already added: with entries
    // 2 and 5 left, entry 2's events come before entry 5's.
    for (auto& event : batch) collection->metrics.push_back(std::move(event));
  }
}

agent::CollectPostureResponse PostureServer::respond(Collection& collection) const {
  agent::CollectPostureResponse response;
  std::size_t with_tokens = 0;
  for (auto& r : collection.results) {
    if (!r->token().empty()) ++with_tokens;
    *response.add_results() = std::move(*r);
  }
  logging::info(kTarget, "Device posture collection completed");
  logging::debug(kTarget, "collect_posture returning results", logging::field("total", collection.results.size()),
                 logging::field("with_tokens", with_tokens));
  return response;
}

asio::awaitable<std::expected<agent::CollectPostureResponse, grpc::Status>> PostureServer::collect_posture(
    std::vector<std::int32_t> raw) const {
  auto checked = check(raw);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto collection = std::make_shared<Collection>(std::move(*checked));
  // collect_rest runs only when collect_now left some slot empty, so a request answered at once
  // never suspends.
  if (!collect_now(*collection)) co_await collect_rest(collection);
  auto response = respond(*collection);
  // Metric events are recorded only once the reply is built, so recording cannot change the
  // results.
  provider::record_all(std::move(collection->metrics));
  co_return response;
}

}  // namespace ovra_vpn_client_agent::server
