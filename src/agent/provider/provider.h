// What a posture source is to the agent: something that, asked for a
// device-trust token, answers with the token or with a ProviderError, within
// the time limit it states.
//
// What implementations must honour:
// - Providers are shared (shared_ptr<const PostureProvider>) and used by
//   several requests at the same time, so every operation is const and must
//   be safe to call concurrently.
// - collect() runs on the agent's runtime; between its waits it may move from
//   one worker thread to another. Blocking work belongs on the runtime's
//   blocking pool (runtime::Runtime::run_blocking) or in a child process.
// - When the registry gives up on a collection at its time limit, it cancels
//   the awaiting coroutine (Asio cancellation) and waits for collect() to end.
//   collect() must then end promptly and release everything it started:
//   kill and reap its child processes, close its files.
// - A provider may also give its answer through collect_now() when getting
//   it cannot wait (no child, nothing from a file system that can block); the
//   server then answers on the thread that read the request, without a hop
//   to the runtime. collect_now() must never block: where a step could, it
//   gives nothing and the server goes through collect(), under the limit.
// - The token is returned as the source gives it; the registry treats an
//   empty token as an invalid response. Tokens never go into a ProviderError.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "agent.pb.h"

namespace ovra_vpn_client_agent::provider {

// Failure details: text keys to text values, each key at most once, with the
// key "reason" in every failure. Kept sorted so texts built from it are stable.
using Details = std::map<std::string, std::string>;

// A provider's failure: the code and details that go unchanged into the
// provider's result.
struct ProviderError {
  ProviderError(agent::ProviderErrorCode c, Details d) : code(c), details(std::move(d)) {}

  agent::ProviderErrorCode code;
  Details details;

  friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

// "ProviderUnavailable {reason: binary_not_found, path: /x}" (for tests and
// debug output; details in key order).
std::string debug_string(const ProviderError& error);
std::ostream& operator<<(std::ostream& os, const ProviderError& error);

using CollectResult = std::expected<std::string, ProviderError>;

class PostureProvider {
 public:
  virtual ~PostureProvider() = default;

  // Fetches the device-trust token; see the header comment for cancellation.
  virtual asio::awaitable<CollectResult> collect() const = 0;
  // The same answer given at once, without any wait; empty when the provider
  // must be collected through collect().
  virtual std::optional<CollectResult> collect_now() const { return std::nullopt; }
  // The provider value this implementation serves.
  virtual agent::Provider provider_type() const = 0;
  // The time limit of one collect().
  virtual std::chrono::milliseconds timeout() const = 0;
};

}  // namespace ovra_vpn_client_agent::provider
