// The CrowdStrike Zero Trust Assessment provider: the token is the trimmed
// text of a data file that the product keeps on the machine.
//
// Every call checks the path, reads the whole file on the runtime's blocking
// pool and tests the text afresh; nothing is cached or written. Every failure
// carries "path". The token is never logged, only its length.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "agent/provider/provider.h"
#include "common/runtime.h"

namespace ovra_vpn_client_agent::provider {

class CrowdStrikeProvider final : public PostureProvider {
 public:
  static constexpr std::string_view kDataFilePath =
      "/Library/Application Support/CrowdStrike/ZeroTrustAssessment/data.zta";
  static constexpr std::size_t kMaxTokenBytes = 1048576;

  // `path` is the data file; the agent passes kDataFilePath. The file is read
  // on the blocking pool of `runtime`, or of the process runtime when null.
  explicit CrowdStrikeProvider(std::string path,
                               std::shared_ptr<zorv_pellux_common::runtime::Runtime> runtime = nullptr)
      : path_(std::move(path)), runtime_(std::move(runtime)) {}

  asio::awaitable<CollectResult> collect() const override;
  agent::Provider provider_type() const override { return agent::PROVIDER_CROWDSTRIKE; }
  std::chrono::milliseconds timeout() const override { return std::chrono::seconds(2); }

 private:
  std::string path_;
  std::shared_ptr<zorv_pellux_common::runtime::Runtime> runtime_;
};

// The token of a data file's content (already read as UTF-8): trimmed;
// "empty_file", "token_too_large" (with "size_bytes") or "not_a_jwt" (with
// the redacted "response"), each with "path".
CollectResult crowdstrike_token_from_text(std::string_view path, std::string_view content);

}  // namespace ovra_vpn_client_agent::provider
