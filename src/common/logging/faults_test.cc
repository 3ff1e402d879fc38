// The log writer when the system fails it: the disk fills under the log
// directory, and no descriptor is left for the set-up.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "common/logging/setup.h"
#include "descriptor_limit.h"
#include "fake_clock.h"
#include "sandbox.h"
#include "scratch_dir.h"
#include "small_disk.h"

namespace zorv_pellux_common::logging {
namespace {

using namespace std::chrono;
using pellux_testing::FakeClock;

// 2025-03-04T05:06:07Z
const system_clock::time_point kNow = system_clock::time_point(seconds(1741064767));
const LocalDate kToday{2025, 3, 4};
constexpr std::string_view kTarget = "zorv_pellux_common::logging";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

LoggingOptions test_options() {
  LoggingOptions o;
  o.settings = settings_from_env_value("info");
  o.clock = std::make_shared<FakeClock>(kNow, kToday);
  o.header = [] { return std::string("# header\n"); };
  return o;
}

TEST(SandboxedLogDiskFull, OneWarningNoTornLineAndLinesAgainOnceSpaceReturns) {
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "mounts a small file system: runs inside tests/sandbox/run only";
  const std::string seen = pellux_testing::in_child(
      [] {
        pellux_testing::SmallDisk disk("/var/tmp/pellux-log-disk", "128k");
        if (!disk.error().empty()) return disk.error();
        const std::string errors = "/var/tmp/pellux-log-disk.stderr";
        if (std::freopen(errors.c_str(), "w", stderr) == nullptr) return std::string("cannot capture stderr");
        const std::string dir = disk.path() + "/logs";
        std::string summary;
        {
          auto built = build_logging(dir, "ovra_vpn_client_test", false, test_options());
          if (!built) return "set-up failed: " + to_string(built.error());
          SinkOverride route(built->facility.get());
          const auto& queue = built->facility->file_queue();
          // Room for part of a long line: a write stops in its middle.
          disk.fill(4096);
          info(kTarget, "long", field("text", std::string(20'000, 'x')));
          for (int i = 0; i < 3000; ++i) info(kTarget, "line", field("i", i));
          if (!queue->wait_written(milliseconds(10'000))) return std::string("the writer hung on a full disk");
          disk.free_space();
          for (int i = 3000; i < 3100; ++i) info(kTarget, "line", field("i", i));
          LoggingGuards dropped = std::move(built->guards);
        }
        std::fflush(stderr);
        const std::string file = read_file(dir + "/ovra_vpn_client_test_20250304.log");
        std::size_t torn = 0;
        std::size_t lines = 0;
        std::istringstream in(file);
        for (std::string line; std::getline(in, line);) {
          if (line == "# header") continue;
          ++lines;
          const bool whole = line.ends_with(" long text=" + std::string(20'000, 'x')) || count(line, " line") == 1;
          if (!line.starts_with("2025-03-04T") || count(line, "2025-03-04T") != 1 || !whole) ++torn;
        }
        std::size_t after = 0;
        for (int i = 3000; i < 3100; ++i) after += count(file, fmt::format(" i={}\n", i));
        const std::string warned = read_file(errors);
        summary = fmt::format("{} torn; long line {}; {} of 100 after; {} failure, {} recovery warnings", torn,
                              count(file, std::string(20'000, 'x')), after, count(warned, "Failed to write log lines"),
                              count(warned, "Writing log lines works again"));
        if (!file.ends_with('\n')) summary += "; last line cut";
        if (lines == 0) summary += "; nothing written";
        return summary;
      },
      /*drop=*/false);
  EXPECT_EQ(seen, "0 torn; long line 1; 100 of 100 after; 1 failure, 1 recovery warnings");
}

TEST(LoggingDescriptors, ExhaustedDescriptorsFailTheSetUpCleanlyAndItWorksOnceSomeAreFree) {
  pellux_testing::ScratchDir scratch("pellux-log-fds");
  const std::string dir = scratch / "logs";
  {
    pellux_testing::NoDescriptorsLeft limit;
    ASSERT_TRUE(limit.ok());
    auto refused = build_logging(dir, "ovra_vpn_client_test", false, test_options());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(to_string(refused.error()).find("Too many open files (os error 24)"), std::string::npos)
        << to_string(refused.error());
  }
  auto built = build_logging(dir, "ovra_vpn_client_test", false, test_options());
  ASSERT_TRUE(built.has_value()) << to_string(built.error());
}

}  // namespace
}  // namespace zorv_pellux_common::logging
