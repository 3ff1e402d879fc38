// The service behind CollectPosture: checks the requested provider list and
// collects every requested provider at once through the registry.
//
// What callers may rely on:
// - One result per request entry, in request order, duplicates collected
//   separately; a failed provider is a result with its error code, never a
//   failed call.
// - A rejected list (more than kMaxProviders entries, empty, a value outside
//   the enumeration, Unspecified) is INVALID_ARGUMENT and collects nothing.
//   The length is checked first, so the cost of a refusal does not grow with
//   the list.
// - Tokens never reach a log line; only counts are logged.
// - The server answers in up to three steps so that its caller can answer on
//   the thread that read the request when nothing has to wait: check(), then
//   collect_now() for the providers that answer at once, then, only when some
//   are left, collect_rest() on the runtime. respond() makes the reply.
//   collect_posture() runs all of them and records the metric events.
// Log target: "ovra_vpn_client_agent::server".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>
#include <grpcpp/support/status.h>

#include "agent.pb.h"
#include "agent/provider/registry.h"

namespace ovra_vpn_client_agent::server {

// The most entries one request may list. Every entry is a collection of its
// own (a child process for the native hosts), all running at once, so a
// longer list is refused rather than allowed to pile up work the request's
// time limit cannot cover.
inline constexpr std::size_t kMaxProviders = 64;

// One request's collections on their way to the reply.
struct Collection {
  std::vector<agent::Provider> providers;
  // Result i belongs to entry i; empty while it is being collected.
  std::vector<std::optional<agent::ProviderResult>> results;
  // Recorded by the caller once the reply is on its way.
  provider::MetricBatch metrics;
};

class PostureServer {
 public:
  explicit PostureServer(std::shared_ptr<const provider::ProviderRegistry> registry) : registry_(std::move(registry)) {}

  // Logs the request and checks its list: the collection to run, or the
  // INVALID_ARGUMENT answer.
  std::expected<Collection, grpc::Status> check(std::span<const std::int32_t> raw) const;

  // Collects every entry whose provider answers at once; true when no entry
  // is left.
  bool collect_now(Collection& collection) const;

  // Collects the entries still without a result, all at once. `collection`
  // must outlive the wait.
  asio::awaitable<void> collect_rest(std::shared_ptr<Collection> collection) const;

  // Logs the completion and builds the reply from a finished collection.
  agent::CollectPostureResponse respond(Collection& collection) const;

  // All the steps, recording the metric events at the end. `providers` are
  // the raw requested values.
  asio::awaitable<std::expected<agent::CollectPostureResponse, grpc::Status>> collect_posture(
      std::vector<std::int32_t> providers) const;

 private:
  std::shared_ptr<const provider::ProviderRegistry> registry_;
};

}  // namespace ovra_vpn_client_agent::server
