// The CrowdStrike Zero Trust Assessment provider: the token is the trimmed
// text of a data file that the product keeps on the machine.
//
// Every call checks the path, reads the file (on the calling thread through
// collect_now(), on the runtime's blocking pool through collect()) and tests
// the text afresh; nothing is cached or written. Every failure
// carries "path". The token is never logged, only its length.
//
// The read never waits on a peer and never holds more than kMaxTokenBytes + 1
// bytes: the file is opened without blocking and without following a link,
// anything but a regular file is refused, and a file larger than the token
// limit is refused by its size.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/provider/provider.h"
#include "common/runtime/runtime.h"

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
  // collect() on the calling thread: the same checks, result and log lines.
  // It blocks only for the path check and a read of at most kMaxTokenBytes + 1
  // bytes of a regular file, so it may run where waiting on a peer may not.
  CollectResult collect_blocking() const;
  // collect_blocking(): the read is bounded and never waits on a peer, and
  // answering on the thread that holds the request costs less than the hop to
  // the blocking pool and back.
  std::optional<CollectResult> collect_now() const override { return collect_blocking(); }
  agent::Provider provider_type() const override { return agent::PROVIDER_CROWDSTRIKE; }
  std::chrono::milliseconds timeout() const override { return std::chrono::seconds(2); }

 private:
  std::string path_;
  std::shared_ptr<zorv_pellux_common::runtime::Runtime> runtime_;
};

// The token held by the data file at `path`, without the path check: the
// file is opened without blocking and without following a final link (a link
// gives "untrusted_path" with "check" "Path is a symlink"); a directory gives
// "read_error" with "IsADirectory", any other file that is not a regular file
// "not_a_regular_file" with "file_type" ("fifo", "socket",
// "character_device", "block_device"); a file over kMaxTokenBytes gives
// "token_too_large" with "size_bytes" its size, without being read.
// Otherwise as crowdstrike_token_from_text.
CollectResult crowdstrike_token_from_file(const std::string& path);

// The token of a data file's content (already read as UTF-8): trimmed;
// "empty_file", "token_too_large" (with "size_bytes") or "not_a_jwt" (with
// the redacted "response"), each with "path".
CollectResult crowdstrike_token_from_text(std::string_view path, std::string_view content);

}  // namespace ovra_vpn_client_agent::provider
