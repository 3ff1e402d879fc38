// The CrowdStrike Zero Trust Assessment provider: the token is the trimmed
// text of a data file that the product keeps on the machine.
//
// Every call checks the path, reads the file and tests the text afresh;
// nothing of the file is cached or written. Every failure carries "path". The
// token is never logged, only its length.
//
// Where the read runs: collect_now() answers on the calling thread only when
// nothing on the way can wait (the path in the kernel's lookup cache, the
// file on a local file system, its content in memory; see
// platform/local_file_systems.h); otherwise collect() reads on the runtime's
// blocking pool, one read of the file at a time, so that a file system that
// never answers holds one pool thread, and the registry's time limit ends the
// call.
//
// The read never holds more than kMaxTokenBytes + kReadSlackBytes + 1 bytes:
// the file is opened without blocking and without following a link, anything
// but a regular file is refused, and a file larger than that bound is
// refused by its size (fstat) without being read. A file within the bound is
// judged by its trimmed text exactly.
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
  // Read past the token limit, for the white space that trimming removes.
  static constexpr std::size_t kReadSlackBytes = 64 * 1024;

  // `path` is the data file; the agent passes kDataFilePath. The file is read
  // on the blocking pool of `runtime`, or of the process runtime when null.
  explicit CrowdStrikeProvider(std::string path,
                               std::shared_ptr<zorv_pellux_common::runtime::Runtime> runtime = nullptr);

  asio::awaitable<CollectResult> collect() const override;
  // collect() on the calling thread: the same checks, result and log lines.
  // It waits for whatever the file system takes.
  CollectResult collect_blocking() const;
  // The answer of collect() when it needs no wait: answering on the thread
  // that holds the request costs less than the hop to the blocking pool and
  // back. Empty, having logged nothing, when a step could wait, and for every
  // path that does not open at once as a regular file (the failures are
  // told on the road that may wait).
  std::optional<CollectResult> collect_now() const override;
  agent::Provider provider_type() const override { return agent::PROVIDER_CROWDSTRIKE; }
  std::chrono::milliseconds timeout() const override { return std::chrono::seconds(2); }

 private:
  struct Shared;

  // collect() without its log lines: the path check and the read on the
  // blocking pool, in turn with the other reads of this provider.
  asio::awaitable<CollectResult> collect_in_pool() const;

  std::string path_;
  std::shared_ptr<zorv_pellux_common::runtime::Runtime> runtime_;
  std::shared_ptr<Shared> shared_;
};

// The token held by the data file at `path`, without the path check: the
// file is opened without blocking and without following a final link (a link
// gives "untrusted_path" with "check" "Path is a symlink"); a directory gives
// "read_error" with "IsADirectory", any other file that is not a regular file
// "not_a_regular_file" with "file_type" ("fifo", "socket",
// "character_device", "block_device"); a file over kMaxTokenBytes +
// kReadSlackBytes gives "token_too_large" with "size_bytes" its size, without
// being read.
// Otherwise as crowdstrike_token_from_text.
CollectResult crowdstrike_token_from_file(const std::string& path);

// The token of a data file's content (already read as UTF-8): trimmed;
// "empty_file", "token_too_large" (with "size_bytes") or "not_a_jwt" (with
// the redacted "response"), each with "path".
CollectResult crowdstrike_token_from_text(std::string_view path, std::string_view content);

}  // namespace ovra_vpn_client_agent::provider
