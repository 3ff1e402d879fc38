// The log writer when the system fails it: the disk fills under the log
// directory, no descriptor is left for the set-up, no memory or thread is
// left for its queue and writer.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <functional>
#include <string>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "memory_use.h"
#include "common/logging/setup.h"
#include "no_descriptors_left.h"
#include "fake_clock.h"
#include "fixture_file.h"
#include "sandbox.h"
#include "scratch_dir.h"
#include "small_disk.h"

namespace zorv_pellux_common::logging {
namespace {

using namespace std::chrono;
using pellux_testing::FakeClock;
using pellux_testing::read_file;

// 2025-03-04T05:06:07Z
const system_clock::time_point kNow = system_clock::time_point(seconds(1741064767));
const LocalDate kToday{2025, 3, 4};
constexpr std::string_view kTarget = "zorv_pellux_common::logging";

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

LoggingOptions test_options() {
  LoggingOptions o;
  o.settings = settings_from_env_value("info");
  // Held: the writer's waits end on its own progress, as on a real clock.
  o.clock = std::make_shared<FakeClock>(kNow, kToday, FakeClock::Waits::held);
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

// Lines of a log file that are not whole lines of the layout (header lines apart).
std::size_t torn_lines(const std::string& file) {
  std::size_t torn = 0;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# ")) continue;
    if (!line.starts_with("2025-03-04T") || count(line, "2025-03-04T") != 1 ||
        (count(line, " line i=") + count(line, " old line")) != 1) {
      ++torn;
    }
  }
  return torn;
}

// The disk fills while the day's file is at the size where it is moved
// aside: every line then tries the move and fails. That is one warning for
// the whole episode, as for lost lines. And the file never holds part of a
// line, not even while the disk stays full.
TEST(SandboxedLogDiskFull, AtTheMoveAsideOneWarningAndNoTornLine) {
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "mounts a small file system: runs inside tests/sandbox/run only";
  const std::string seen = pellux_testing::in_child(
      [] {
        pellux_testing::SmallDisk disk("/var/tmp/pellux-log-rotate-disk", "2m");
        if (!disk.error().empty()) return disk.error();
        const std::string errors = "/var/tmp/pellux-log-rotate-disk.stderr";
        if (std::freopen(errors.c_str(), "w", stderr) == nullptr) return std::string("cannot capture stderr");
        const std::string dir = disk.path() + "/logs";
        const std::string file = dir + "/ovra_vpn_client_test_20250304.log";
        std::filesystem::create_directory(dir);
        {
          // The day's file, one page short of the size at which it is moved
          // aside: the lines the write buffer holds take it past that size.
          std::ofstream old(file, std::ios::binary);
          std::string line = "2025-03-04T05:06:07.000000Z  INFO main ThreadId(01) old line";
          line += std::string(63 - line.size(), ' ') + "\n";
          for (std::size_t size = 0; size < kMaxLogFileSize - 4096; size += line.size()) old << line;
        }
        std::string summary;
        {
          auto built = build_logging(dir, "ovra_vpn_client_test", false, test_options());
          if (!built) return "set-up failed: " + to_string(built.error());
          SinkOverride route(built->facility.get());
          const auto& queue = built->facility->file_queue();
          const auto log_lines = [&](int from, int to) {
            for (int i = from; i < to; ++i) info(kTarget, "line", field("i", i));
            return queue->wait_written(milliseconds(10'000));
          };
          // No room at all: every flush fails, so every move aside does.
          disk.fill(0);
          if (!log_lines(0, 3000)) return std::string("the writer hung on a full disk");
          disk.free_space();
          if (!log_lines(3000, 3100)) return std::string("the writer hung");
          // Room for part of the lines: writes stop in the middle of one.
          disk.fill(4096);
          if (!log_lines(5000, 8000)) return std::string("the writer hung on a full disk");
          const std::string while_full = read_file(file);
          if (!while_full.ends_with('\n') || torn_lines(while_full) != 0) {
            summary += "part of a line while the disk is full; ";
          }
          disk.free_space();
          if (!log_lines(8000, 8010)) return std::string("the writer hung");
          LoggingGuards dropped = std::move(built->guards);
        }
        std::fflush(stderr);
        const std::string moved = read_file(file + ".1");
        const std::string current = read_file(file);
        std::size_t after = 0;
        for (int i = 3000; i < 3100; ++i) after += count(current, fmt::format(" i={}\n", i));
        const std::string warned = read_file(errors);
        summary += fmt::format("{} torn; {} of 100 after; {} rotation, {} failure, {} recovery warnings",
                               torn_lines(moved) + torn_lines(current), after,
                               count(warned, "WARNING: Failed to rotate logfile"),
                               count(warned, "Failed to write log lines"),
                               count(warned, "Writing log lines works again"));
        if (moved.empty()) summary += "; nothing moved aside";
        return summary;
      },
      /*drop=*/false);
  EXPECT_EQ(seen, "0 torn; 100 of 100 after; 1 rotation, 2 failure, 2 recovery warnings");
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

// The set-up when the system cannot give the log queue's memory or the
// writer's thread: an error with the reason through the caller's own road,
// never an abort. When the whole queue fits but a thread's stack no longer
// does beside it, a smaller queue does the work.
TEST(LoggingResources, AQueueOrThreadTheSystemCannotGiveIsAnErrorNotAnAbort) {
  pellux_testing::ScratchDir scratch("pellux-log-resources");
  struct Case {
    const char* what;
    bool as_nobody;
    std::function<bool()> limit;  // in the child, just before the set-up
    std::string expected;
  };
  const Case cases[] = {
      {"no address space for any queue", false,
       [] { return pellux_testing::limit_address_space_growth(100 * 1024); },
       "Failed to start log writer for 'ovra_vpn_client_test' in '<dir>': Cannot allocate memory (os error 12)"},
      {"no thread", true,
       [] {
         const rlimit none{0, 0};
         return ::setrlimit(RLIMIT_NPROC, &none) == 0;
       },
       "Failed to start log writer for 'ovra_vpn_client_test' in '<dir>': Resource temporarily unavailable (os "
       "error 11)"},
      {"the whole queue, but no stack beside it", false,
       [] { return pellux_testing::limit_address_space_growth(2 * kQueueHalfBytes + 2 * 1024 * 1024); },
       "set up; the line is written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string seen = pellux_testing::in_child(
        [&] {
          // A directory the child's user may write to.
          std::string dir = scratch / "logs";
          std::optional<pellux_testing::ScratchDir> own;
          if (c.as_nobody) dir = own.emplace("pellux-log-nobody").path();
          std::filesystem::create_directories(dir);
          if (!c.limit()) return std::string("cannot set the limit");
          std::string result;
          {
            auto built = build_logging(dir, "ovra_vpn_client_test", false, test_options());
            if (!built) {
              result = to_string(built.error());
              if (const auto at = result.find(dir); at != std::string::npos) result.replace(at, dir.size(), "<dir>");
            } else {
              SinkOverride route(built->facility.get());
              info(kTarget, "line", field("i", 1));
              result = built->facility->file_queue()->wait_written(milliseconds(10'000)) ? "set up" : "hung";
            }
          }
          if (read_file(dir + "/ovra_vpn_client_test_20250304.log").ends_with(" line i=1\n")) {
            result += "; the line is written";
          }
          return result;
        },
        c.as_nobody);
    EXPECT_EQ(seen, c.expected);
  }
}

// Short of memory, a queue takes the largest halves it can get, down to the
// smallest one, 64 KiB; with less it holds nothing, and writers are refused.
TEST(LoggingResources, AQueueShortOfMemoryTakesHalvesDownToTheSmallest) {
  const std::string seen = pellux_testing::in_child(
      [] {
        std::string sizes;
        for (const std::size_t room : {3 * kSmallestQueueHalfBytes, kSmallestQueueHalfBytes}) {
          if (!pellux_testing::limit_address_space_growth(room)) return std::string("cannot set the limit");
          LineQueue queue(real_clock(), kQueueCapacity);
          sizes += std::to_string(queue.half_bytes()) + " ";
        }
        return sizes;
      },
      false);
  EXPECT_EQ(seen, fmt::format("{} 0 ", kSmallestQueueHalfBytes));
}

}  // namespace
}  // namespace zorv_pellux_common::logging
