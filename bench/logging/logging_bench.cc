// The caller's cost of a log call that is written, of one that is filtered
// out, and the file writer's sustained lines per second, for our logging and
// for spdlog's asynchronous logger writing the same lines to a file.
//
// Both loggers get a queue of 128,000 lines that never blocks the caller, and
// each timed run logs 100,000 lines so that neither drops any: the figures
// are what a caller pays while the writer keeps up. Every benchmark is timed
// in wall time over five blocks; the headline after the table compares the
// medians of the two loggers, each timed alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "common/logging/event.h"
#include "common/logging/setup.h"
#include "wall_ratio.h"

namespace {

namespace fs = std::filesystem;
namespace logging = zorv_pellux_common::logging;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::client";
constexpr int kBatch = 100'000;

const std::string& scratch_dir() {
  // Never destroyed, so that the exit handler that removes it can still read it.
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/pellux-logging-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    auto* made = new std::string(tmpl);
    std::atexit([] { fs::remove_all(scratch_dir()); });
    return made;
  }();
  return *dir;
}

std::string no_header() { return "# bench\n"; }

// Our pipeline: filter "info", one file writer, routed to for the run.
struct Ours {
  std::string dir;
  std::optional<logging::BuiltLogging> built;
  std::optional<logging::SinkOverride> route;

  Ours() : dir(scratch_dir() + "/ours") {
    fs::remove_all(dir);
    logging::LoggingOptions options;
    options.settings = logging::settings_from_env_value(std::nullopt);
    options.header = &no_header;
    auto b = logging::build_logging(dir, "ovra_vpn_client_bench", false, std::move(options));
    if (!b) std::abort();
    built.emplace(std::move(*b));
    route.emplace(built->facility.get());
  }
  // Waits until every line is in the file.
  void drain() {
    if (!built->facility->file_queue()->wait_written(60s)) std::abort();
  }
  ~Ours() {
    route.reset();
    drain();
  }
};

void log_ours(int i) {
  logging::info(kTarget, "connection state changed", logging::field("profile", "work"),
                logging::field("state", "Connected"), logging::field("attempt", i));
}

// spdlog: asynchronous logger over a file sink, queue of 128,000, never blocking.
struct Theirs {
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> logger;

  Theirs() {
    const std::string path = scratch_dir() + "/spdlog.log";
    fs::remove(path);
    pool = std::make_shared<spdlog::details::thread_pool>(128'000, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %5l %t %v",
                                                                     spdlog::pattern_time_type::utc));
    logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::overrun_oldest);
    logger->set_level(spdlog::level::info);
  }
  // Destroying the pool runs every queued message and joins its thread.
  void drain() {
    logger.reset();
    pool.reset();
  }
  ~Theirs() { drain(); }
};

void log_theirs(spdlog::async_logger& logger, int i) {
  logger.info("connection state changed profile={} state={} attempt={}", "work", "Connected", i);
}

void BM_Ours_EnabledCall(benchmark::State& state) {
  Ours ours;
  int i = 0;
  for (auto _ : state) log_ours(i++);
}
BENCHMARK(BM_Ours_EnabledCall)->Iterations(kBatch)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_Spdlog_EnabledCall(benchmark::State& state) {
  Theirs theirs;
  int i = 0;
  for (auto _ : state) log_theirs(*theirs.logger, i++);
  if (theirs.pool->overrun_counter() != 0) state.SkipWithError("spdlog dropped lines");
}
BENCHMARK(BM_Spdlog_EnabledCall)->Iterations(kBatch)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_Ours_FilteredCall(benchmark::State& state) {
  Ours ours;
  int i = 0;
  for (auto _ : state) {
    logging::debug(kTarget, "connection state changed", logging::field("profile", "work"),
                   logging::field("state", "Connected"), logging::field("attempt", i++));
  }
}
BENCHMARK(BM_Ours_FilteredCall)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_Spdlog_FilteredCall(benchmark::State& state) {
  Theirs theirs;
  int i = 0;
  for (auto _ : state) {
    theirs.logger->debug("connection state changed profile={} state={} attempt={}", "work", "Connected", i++);
  }
}
BENCHMARK(BM_Spdlog_FilteredCall)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Lines per second from the first call until every line is in the file.
void BM_Ours_FileThroughput(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Ours ours;
      state.ResumeTiming();
      for (int i = 0; i < kBatch; ++i) log_ours(i);
      ours.drain();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Ours_FileThroughput)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void BM_Spdlog_FileThroughput(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Theirs theirs;
      state.ResumeTiming();
      for (int i = 0; i < kBatch; ++i) log_theirs(*theirs.logger, i);
      theirs.drain();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Spdlog_FileThroughput)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  using pellux_bench::Compare;
  return pellux_bench::run_with_headline(
      argc, argv,
      {
          {.what = "enabled call", .ours = "BM_Ours_EnabledCall", .theirs = "BM_Spdlog_EnabledCall",
           .theirs_label = "spdlog async", .goal = "<= 1.0"},
          {.what = "filtered-out call", .ours = "BM_Ours_FilteredCall", .theirs = "BM_Spdlog_FilteredCall",
           .theirs_label = "spdlog", .goal = "ours < 20 ns"},
          {.what = "file writer", .ours = "BM_Ours_FileThroughput", .theirs = "BM_Spdlog_FileThroughput",
           .theirs_label = "spdlog async", .compare = Compare::Rate, .goal = ">= 1.0", .unit = "lines",
           .per_iteration = kBatch},
      });
}
