#include "agent/provider/crowdstrike.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent/provider/registry.h"
#include "agent/provider/test_hosts.h"
#include "child_process.h"
#include "common/runtime/runtime.h"
#include "fake_clock.h"
#include "log_capture.h"
#include "sandbox.h"
#include "scratch_dir.h"
#include "stuck_file_system.h"
#include "unix_socket.h"

namespace ovra_vpn_client_agent::provider {
namespace {

namespace runtime = zorv_pellux_common::runtime;
using pellux_testing::LogCapture;
using pellux_testing::ScratchDir;

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

CollectResult collect(const std::string& path, std::shared_ptr<runtime::Runtime> rt = nullptr) {
  CrowdStrikeProvider provider(path, rt);
  auto runner = rt ? rt : runtime::process_runtime();
  return runner->block_on(provider.collect());
}

// collect(), and collect_blocking() and collect_now() as cross-checks: the
// same outcome. collect_now() comes after a collection on the pool, which has
// found the scratch folder's file system local: it answers a token it finds
// at once, and may leave the rest to collect().
CollectResult collect_both_ways(const std::string& path) {
  const CrowdStrikeProvider provider(path);
  CollectResult r = runtime::process_runtime()->block_on(provider.collect());
  EXPECT_EQ(CrowdStrikeProvider(path).collect_blocking(), r) << path;
  const std::optional<CollectResult> now = provider.collect_now();
  if (r) {
    EXPECT_EQ(now, std::optional<CollectResult>(r)) << path;
  } else if (now) {
    EXPECT_EQ(*now, r) << path;
  }
  return r;
}

TEST(CrowdStrikeProviderTest, DataFileContents) {
  ScratchDir dir("crowdstrike");
  const std::string at_limit = "eyJ" + std::string(CrowdStrikeProvider::kMaxTokenBytes - 3, 'q');
  const std::size_t bound = CrowdStrikeProvider::kMaxTokenBytes + CrowdStrikeProvider::kReadSlackBytes;
  const struct {
    std::string name;
    std::string content;
    std::string token;  // empty: failure
    agent::ProviderErrorCode code;
    Details extra;      // besides "path"
  } cases[] = {
      {"token and line end", "eyJhbGc.p.s\n", "eyJhbGc.p.s", agent::ProviderErrorNone, {}},
      {"trimmed on both ends", "\u00a0 \teyJx\r\n\u3000", "eyJx", agent::ProviderErrorNone, {}},
      {"exactly the limit", at_limit, at_limit, agent::ProviderErrorNone, {}},
      // The limit applies to the trimmed text, not to the file.
      {"limit with a line end", at_limit + "\n", at_limit, agent::ProviderErrorNone, {}},
      {"limit with CR LF", at_limit + "\r\n", at_limit, agent::ProviderErrorNone, {}},
      {"limit with white space up to the read bound", " " + at_limit + std::string(bound - at_limit.size() - 1, '\n'),
       at_limit, agent::ProviderErrorNone, {}},
      {"one byte over with a line end", at_limit + "q\n", "", agent::ProviderInvalidResponse,
       {{"reason", "token_too_large"}, {"size_bytes", "1048577"}}},
      // Past the read bound the file is judged by its size, unread.
      {"one byte past the read bound", at_limit + std::string(bound - at_limit.size() + 1, '\n'), "",
       agent::ProviderInvalidResponse, {{"reason", "token_too_large"}, {"size_bytes", std::to_string(bound + 1)}}},
      {"empty", "", "", agent::ProviderUnavailable, {{"reason", "empty_file"}}},
      {"white space only", " \n\t ", "", agent::ProviderUnavailable, {{"reason", "empty_file"}}},
      {"one byte over", at_limit + "q", "", agent::ProviderInvalidResponse,
       {{"reason", "token_too_large"}, {"size_bytes", "1048577"}}},
      {"not a token", "  secret token value \n", "", agent::ProviderInvalidResponse,
       {{"reason", "not_a_jwt"}, {"response", "<redacted:len=18>"}}},
      {"not UTF-8", "eyJ\xff\xfe", "", agent::ProviderUnavailable,
       {{"reason", "read_error"}, {"io_error_kind", "InvalidData"}}},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "data.zta";
    write_file(path, c.content);
    const CollectResult r = collect_both_ways(path);
    if (c.token.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().code, c.code) << c.name;
      Details want = c.extra;
      want.emplace("path", path);
      EXPECT_EQ(r.error().details, want) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.token) << c.name;
    }
  }
}

// A 2 GiB file (sparse, so it costs no disk) is refused by its size at once;
// reading it would take seconds and gigabytes.
TEST(CrowdStrikeProviderTest, HugeFileIsRefusedBySize) {
  ScratchDir dir("crowdstrike");
  const std::string path = dir / "data.zta";
  write_file(path, "eyJ");
  ASSERT_EQ(truncate(path.c_str(), 2LL << 30), 0);
  const CollectResult r = collect_both_ways(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, agent::ProviderInvalidResponse);
  EXPECT_EQ(r.error().details,
            (Details{{"reason", "token_too_large"}, {"size_bytes", "2147483648"}, {"path", path}}));
}

TEST(CrowdStrikeProviderTest, PathsThatAreNotARegularReadableFile) {
  ScratchDir dir("crowdstrike");
  write_file(dir / "real.zta", "eyJreal");
  ASSERT_EQ(symlink((dir / "real.zta").c_str(), (dir / "link.zta").c_str()), 0);
  // A link on the way to a real file.
  ASSERT_EQ(symlink(dir.path().c_str(), (dir / "linked").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "dir.zta").c_str(), 0755), 0);
  // A FIFO that no one writes: opening it to read would wait for a writer.
  ASSERT_EQ(mkfifo((dir / "fifo.zta").c_str(), 0644), 0);
  const std::string socket_path = dir / "socket.zta";
  const int listener = pellux_testing::bound_socket(socket_path);
  ASSERT_GE(listener, 0);
  const struct {
    std::string path;
    Details details;
  } cases[] = {
      {dir / "missing.zta", {{"reason", "file_not_found"}, {"path", dir / "missing.zta"}}},
      {dir / "link.zta", {{"reason", "untrusted_path"}, {"path", dir / "link.zta"}, {"check", "Path is a symlink"}}},
      {dir.path() + "/./real.zta",
       {{"reason", "untrusted_path"}, {"path", dir.path() + "/./real.zta"}, {"check", "Path is not canonical"}}},
      {dir.path() + "//real.zta",
       {{"reason", "untrusted_path"}, {"path", dir.path() + "//real.zta"}, {"check", "Path is not canonical"}}},
      {dir / "linked/real.zta",
       {{"reason", "untrusted_path"}, {"path", dir / "linked/real.zta"}, {"check", "Path is not canonical"}}},
      {dir / "dir.zta", {{"reason", "read_error"}, {"path", dir / "dir.zta"}, {"io_error_kind", "IsADirectory"}}},
      {dir / "fifo.zta", {{"reason", "not_a_regular_file"}, {"path", dir / "fifo.zta"}, {"file_type", "fifo"}}},
      {socket_path, {{"reason", "not_a_regular_file"}, {"path", socket_path}, {"file_type", "socket"}}},
      {"/dev/zero", {{"reason", "not_a_regular_file"}, {"path", "/dev/zero"}, {"file_type", "character_device"}}},
      {"", {{"reason", "platform_not_supported"}, {"path", ""}}},
  };
  for (const auto& c : cases) {
    const CollectResult r = collect_both_ways(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().code, agent::ProviderUnavailable) << c.path;
    EXPECT_EQ(r.error().details, c.details) << c.path;
  }
  close(listener);

  // A link put in place after the path check is not followed either.
  const std::string link = dir / "link.zta";
  const CollectResult r = crowdstrike_token_from_file(link);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().details,
            (Details{{"reason", "untrusted_path"}, {"path", link}, {"check", "Path is a symlink"}}));
}

// Access refusals, by the file itself or by a directory on the way, look the
// same to the daemon. Run as "nobody", with a runtime of the child's own.
TEST(CrowdStrikeProviderTest, AccessRefusedIsPermissionDenied) {
  ScratchDir dir("crowdstrike");
  write_file(dir / "root-only.zta", "eyJsecret");
  ASSERT_EQ(chmod((dir / "root-only.zta").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "closed").c_str(), 0700), 0);
  write_file(dir / "closed/data.zta", "eyJsecret");
  for (const std::string& path : {dir / "root-only.zta", dir / "closed/data.zta"}) {
    const std::string out = pellux_testing::as_nobody([&] {
      auto rt = std::make_shared<runtime::Runtime>(zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 1});
      const CollectResult r = collect(path, rt);
      rt->shutdown();
      if (r) return std::string("token");
      return std::to_string(r.error().code) + " " + r.error().details.at("reason") + " " +
             r.error().details.at("path");
    });
    EXPECT_EQ(out, "3 permission_denied " + path);
  }
}

TEST(CrowdStrikeProviderTest, LogsNeverShowTheToken) {
  ScratchDir dir("crowdstrike");
  const std::string path = dir / "data.zta";
  LogCapture logs;

  write_file(path, "eyJtoken.value.here\n");
  ASSERT_TRUE(collect(path).has_value());
  auto read = logs.with_message("CrowdStrike ZTA token read");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].field("token_len"), "19");
  EXPECT_EQ(read[0].field("path"), path);
  ASSERT_EQ(logs.with_message("collecting CrowdStrike ZTA token").size(), 1u);

  write_file(path, "not-a-token-secret");
  ASSERT_FALSE(collect(path).has_value());
  auto failed = logs.with_message("CrowdStrike posture collection failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, zorv_pellux_common::logging::Level::Warn);
  EXPECT_EQ(failed[0].field("reason"), "not_a_jwt");
  EXPECT_EQ(failed[0].field("check"), "");
  EXPECT_EQ(failed[0].field("path"), path);

  test_hosts::expect_no_token_in_logs(logs);
  for (const auto& e : logs.events()) {
    for (const auto& [name, value] : e.fields) EXPECT_EQ(value.find("not-a-token-secret"), std::string::npos) << e.message;
  }
}


// `f` on a thread of its own; its result, or nothing when it has not returned
// after a generous bound (a hang guard: the thread is then left behind).
template <class F>
auto within_a_while(F f) -> std::optional<decltype(f())> {
  auto done = std::make_shared<std::promise<decltype(f())>>();
  auto result = done->get_future();
  std::thread([done, f = std::move(f)]() mutable { done->set_value(f()); }).detach();
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// A data file whose read never completes (a FUSE server that never answers,
// as a dead network share): the thread that asks at once is never held, each
// collection ends at the registry's limit as ProviderTimeout, and the calls
// that come while the read waits take no further pool thread.
TEST(SandboxedCrowdStrikeProviderTest, ReadThatNeverEndsTimesOutWithoutHoldingTheCaller) {
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "mounts a file system: runs inside tests/sandbox/run only";
  ScratchDir dir("crowdstrike");
  pellux_testing::StuckFileSystem stuck(dir / "share", "data.zta");
  ASSERT_EQ(stuck.error(), "");
  auto rt = std::make_shared<runtime::Runtime>(zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 2});
  auto provider = std::make_shared<CrowdStrikeProvider>(stuck.file(), rt);
  auto clock = std::make_shared<pellux_testing::FakeClock>(pellux_testing::FakeClock::Waits::held);
  const ProviderRegistry registry({{agent::PROVIDER_CROWDSTRIKE, provider}}, clock);

  const auto asked_first = within_a_while([provider] { return provider->collect_now(); });
  ASSERT_TRUE(asked_first.has_value()) << "collect_now() held its caller";
  EXPECT_FALSE(asked_first->has_value());
  auto first = rt->spawn(registry.collect(agent::PROVIDER_CROWDSTRIKE), asio::use_future);
  ASSERT_TRUE(stuck.wait_for_reads(1));
  // The road that may wait has looked at this file system: still not one to
  // read from on the calling thread.
  const auto asked_then = within_a_while([provider] { return provider->collect_now(); });
  ASSERT_TRUE(asked_then.has_value()) << "collect_now() held its caller";
  EXPECT_FALSE(asked_then->has_value());
  auto second = rt->spawn(registry.collect(agent::PROVIDER_CROWDSTRIKE), asio::use_future);
  ASSERT_TRUE(clock->wait_for_pending(2));
  // A second read would reach the file system within microseconds; this
  // waits far longer for one that must not come.
  EXPECT_FALSE(stuck.wait_for_reads(2, std::chrono::milliseconds(300))) << "a second read took a pool thread";
  clock->advance(std::chrono::seconds(2));
  for (auto* pending : {&first, &second}) {
    const agent::ProviderResult result = pending->get();
    EXPECT_EQ(result.error_code(), agent::ProviderTimeout);
    EXPECT_EQ(result.details().at("timeout_ms"), "2000");
  }
  rt->shutdown();
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
