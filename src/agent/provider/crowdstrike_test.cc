#include "agent/provider/crowdstrike.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "agent/provider/test_hosts.h"
#include "common/runtime/runtime.h"
#include "log_capture.h"
#include "scratch_dir.h"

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
// same outcome, collect_now() answering every case without deferring to
// collect().
CollectResult collect_both_ways(const std::string& path) {
  CollectResult r = collect(path);
  EXPECT_EQ(CrowdStrikeProvider(path).collect_blocking(), r) << path;
  EXPECT_EQ(CrowdStrikeProvider(path).collect_now(), std::optional<CollectResult>(r)) << path;
  return r;
}

TEST(CrowdStrikeProviderTest, DataFileContents) {
  ScratchDir dir("crowdstrike");
  const std::string at_limit = "eyJ" + std::string(CrowdStrikeProvider::kMaxTokenBytes - 3, 'q');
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
      // The file itself may not pass the limit, white space included: its
      // size is known before anything is read.
      {"limit with a line end", at_limit + "\n", "", agent::ProviderInvalidResponse,
       {{"reason", "token_too_large"}, {"size_bytes", "1048577"}}},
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
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = dir / "socket.zta";
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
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
      auto rt = std::make_shared<runtime::Runtime>(runtime::Options{.worker_threads = 1});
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

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
