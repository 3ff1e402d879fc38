// The service behind CollectPosture: checks the requested provider list and
// collects every requested provider at once through the registry.
//
// What callers may rely on:
// - One result per request entry, in request order, duplicates collected
//   separately; a failed provider is a result with its error code, never a
//   failed call.
// - A rejected list (empty, a value outside the enumeration, Unspecified) is
//   INVALID_ARGUMENT and collects nothing.
// - Tokens never reach a log line; only counts are logged.
// Log target: "ovra_vpn_client_agent::server".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>
#include <grpcpp/support/status.h>

#include "agent.pb.h"
#include "agent/provider/registry.h"

namespace ovra_vpn_client_agent::server {

class PostureServer {
 public:
  explicit PostureServer(std::shared_ptr<const provider::ProviderRegistry> registry) : registry_(std::move(registry)) {}

  // `providers` are the raw requested values.
  asio::awaitable<std::expected<agent::CollectPostureResponse, grpc::Status>> collect_posture(
      std::vector<std::int32_t> providers) const;

 private:
  std::shared_ptr<const provider::ProviderRegistry> registry_;
};

}  // namespace ovra_vpn_client_agent::server
