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

#include "common/logging/event.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace logging = zorv_pellux_common::logging;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::server";

// The collections of one request, all started at once on the request's own
// executor; completes when every one has its result.
struct Collections {
  explicit Collections(const asio::any_io_executor& ex, std::size_t n)
      : all_done(ex), cancel(std::make_unique<asio::cancellation_signal[]>(n)), results(n), pending(n) {}
  asio::steady_timer all_done;
  // One per collection, so that a cancelled request ends its collections.
  std::unique_ptr<asio::cancellation_signal[]> cancel;
  std::vector<std::optional<agent::ProviderResult>> results;
  std::exception_ptr error;
  std::size_t pending;
};

// Holds the registry for as long as the collection runs.
asio::awaitable<agent::ProviderResult> collect_one(std::shared_ptr<const provider::ProviderRegistry> registry,
                                                   agent::Provider provider) {
  co_return co_await registry->collect(provider);
}

asio::awaitable<std::vector<agent::ProviderResult>> collect_all(
    std::shared_ptr<const provider::ProviderRegistry> registry, const std::vector<agent::Provider>& providers) {
  if (providers.size() == 1) {
    // Nothing to run beside it: no separate task needed.
    std::vector<agent::ProviderResult> results;
    results.push_back(co_await registry->collect(providers[0]));
    co_return results;
  }
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<Collections>(ex, providers.size());
  for (std::size_t i = 0; i < providers.size(); ++i) {
    auto on_done = [state, i](std::exception_ptr e, agent::ProviderResult result) {
      if (e) {
        if (!state->error) state->error = e;
      } else {
        state->results[i] = std::move(result);
      }
      if (--state->pending == 0) state->all_done.cancel();
    };
    asio::co_spawn(ex, collect_one(registry, providers[i]),
                   asio::bind_cancellation_slot(state->cancel[i].slot(), std::move(on_done)));
  }
  if (state->pending > 0) {
    state->all_done.expires_at(asio::steady_timer::time_point::max());
    co_await state->all_done.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  if (state->pending > 0) {
    // The request itself was cancelled.
    for (std::size_t i = 0; i < providers.size(); ++i) state->cancel[i].emit(asio::cancellation_type::all);
    throw asio::system_error(asio::error::operation_aborted);
  }
  if (state->error) std::rethrow_exception(state->error);
  std::vector<agent::ProviderResult> results;
  results.reserve(providers.size());
  for (auto& r : state->results) results.push_back(std::move(*r));
  co_return results;
}

grpc::Status invalid_argument(std::string message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

}  // namespace

asio::awaitable<std::expected<agent::CollectPostureResponse, grpc::Status>> PostureServer::collect_posture(
    std::vector<std::int32_t> raw) const {
  const std::string listed = fmt::format("[{}]", fmt::join(raw, ", "));
  logging::info(kTarget, "Device posture collection requested", logging::field("providers", listed));
  logging::debug(kTarget, "collect_posture RPC received", logging::field("provider_count", raw.size()),
                 logging::field("providers", listed));

  if (raw.empty()) {
    logging::warn(kTarget, "CollectPosture rejected: providers list is empty");
    co_return std::unexpected(invalid_argument("providers list must be non-empty"));
  }
  const auto unknown = std::ranges::find_if(raw, [](std::int32_t v) { return !agent::Provider_IsValid(v); });
  if (unknown != raw.end()) {
    logging::warn(kTarget, "CollectPosture rejected: unknown provider value", logging::field("value", *unknown));
    co_return std::unexpected(invalid_argument(fmt::format("unknown provider value: {}", *unknown)));
  }
  if (std::ranges::find(raw, agent::PROVIDER_UNSPECIFIED) != raw.end()) {
    logging::warn(kTarget, "CollectPosture rejected: PROVIDER_UNSPECIFIED in request");
    co_return std::unexpected(invalid_argument("PROVIDER_UNSPECIFIED (0) is not a valid provider"));
  }

  std::vector<agent::Provider> providers;
  providers.reserve(raw.size());
  for (auto v : raw) providers.push_back(static_cast<agent::Provider>(v));
  auto results = co_await collect_all(registry_, providers);

  const auto with_tokens = std::ranges::count_if(results, [](const auto& r) { return !r.token().empty(); });
  logging::info(kTarget, "Device posture collection completed");
  logging::debug(kTarget, "collect_posture returning results", logging::field("total", results.size()),
                 logging::field("with_tokens", with_tokens));
  agent::CollectPostureResponse response;
  for (auto& r : results) *response.add_results() = std::move(r);
  co_return response;
}

}  // namespace ovra_vpn_client_agent::server
