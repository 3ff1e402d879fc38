// The Jamf Trust provider: runs Jamf's native messaging host, writes one
// request, reads its whole output as the token.
//
// Each call starts its own host and always waits for it; when the registry
// abandons the call at its limit, the host is killed and reaped. The host's
// standard error goes to the null device. The token is never logged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "agent/provider/provider.h"

namespace ovra_vpn_client_agent::provider {

class JamfProvider final : public PostureProvider {
 public:
  static constexpr std::string_view kHostPath =
      "/Applications/Jamf Trust.app/Contents/MacOS/native-host.app/Contents/MacOS/native-host";

  // `path` is the host program; the agent passes kHostPath.
  explicit JamfProvider(std::string path) : path_(std::move(path)) {}

  asio::awaitable<CollectResult> collect() const override;
  agent::Provider provider_type() const override { return agent::PROVIDER_JAMF; }
  std::chrono::milliseconds timeout() const override { return std::chrono::seconds(10); }

 private:
  std::string path_;
};

}  // namespace ovra_vpn_client_agent::provider
