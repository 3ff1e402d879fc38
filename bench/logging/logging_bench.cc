// The caller's cost of a log call that is written, of one that is filtered
// out, and the file writer's sustained lines per second, for our logging and
// for spdlog's asynchronous logger writing the same lines to a file.
//
// Both loggers get a queue of 128,000 lines that never blocks the caller, and
// each timed run logs 100,000 lines so that neither drops any. The enabled
// call is that of a long-lived logger, made once and warmed by one burst, as
// in a process that has been up a while, each block starting with the
// writer caught up; the first burst of a logger just made is shown apart
// (its queue's pages, for both, are met for the first time). The enabled
// call and the file writer are measured twice: on the machine as it is, and
// loaded, with one busy thread per core spinning for the whole block (started
// before the logger is made, stopped after it has drained), so that the
// logger's threads compete for the processors as on a busy machine. Every
// benchmark is timed in wall time over nine blocks (five for the filtered
// call); the headline after the table compares the medians of the two
// loggers, each timed alone. The enabled-call rows count how often the calling
// thread waited (gave up its processor) and was preempted per block. The
// resident memory each logger adds when it is made, before it logs, is shown
// as a counter of the *_IdleMemory rows.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "common/log/log.h"
#include "common/logging/setup.h"
#include "scratch_dir.h"
#include "wall_ratio.h"

namespace {

namespace fs = std::filesystem;
namespace logging = zorv_pellux_common::logging;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::client";
constexpr int kBatch = 100'000;
// Blocks per benchmark: enough for a median that a busy neighbour's burst does
// not move.
constexpr int kBlocks = 9;

// Removed at exit, after everything made later that writes into it.
const std::string& scratch_dir() {
  static const pellux_testing::ScratchDir dir("pellux-logging-bench");
  return dir.path();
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
    options.clock = zorv_pellux_common::real_clock();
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
  void wait_caught_up() { drain(); }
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
  // Waits until the writer thread has taken every message.
  void wait_caught_up() {
    while (pool->queue_size() != 0) std::this_thread::sleep_for(1ms);
    logger->flush();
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

// One thread per core spinning while it lives: the load of the loaded variants.
class BusyThreads {
 public:
  BusyThreads() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 1000; ++k) x = x * 6364136223846793005u + 1442695040888963407u;
          benchmark::DoNotOptimize(x);
        }
      });
    }
  }
  ~BusyThreads() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Resident bytes of this process.
double resident_bytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// What a logger that has been made and not yet used adds to the process.
template <class Logger>
void idle_memory(benchmark::State& state) {
  for (auto _ : state) {
    const double before = resident_bytes();
    Logger logger;
    state.counters["resident_MiB"] = (resident_bytes() - before) / (1024.0 * 1024.0);
  }
}
void BM_Ours_IdleMemory(benchmark::State& state) { idle_memory<Ours>(state); }
void BM_Spdlog_IdleMemory(benchmark::State& state) { idle_memory<Theirs>(state); }
BENCHMARK(BM_Ours_IdleMemory)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Spdlog_IdleMemory)->Iterations(1)->UseRealTime();

// Times the calling thread gave up its processor (to wait for a lock), and
// was taken off it, per block.
struct Switches {
  long waited;
  long preempted;
  static Switches now() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
  }
  void count(benchmark::State& state) const {
    const Switches end = now();
    state.counters["waits"] = static_cast<double>(end.waited - waited);
    state.counters["preempted"] = static_cast<double>(end.preempted - preempted);
  }
};

// A logger made once for the process and warmed by one burst of kBatch lines.
template <class Logger, class Log>
Logger& long_lived(Log log) {
  static Logger* logger = [&] {
    auto* made = new Logger;  // lives as long as the process
    for (int i = 0; i < kBatch; ++i) log(*made, i);
    made->wait_caught_up();
    return made;
  }();
  return *logger;
}
Ours& long_lived_ours() {
  return long_lived<Ours>([](Ours&, int i) { log_ours(i); });
}
Theirs& long_lived_theirs() {
  return long_lived<Theirs>([](Theirs& t, int i) { log_theirs(*t.logger, i); });
}

void ours_enabled_call(benchmark::State& state) {
  Ours& ours = long_lived_ours();
  ours.wait_caught_up();
  int i = 0;
  const Switches start = Switches::now();
  for (auto _ : state) log_ours(i++);
  start.count(state);
}
void theirs_enabled_call(benchmark::State& state) {
  Theirs& theirs = long_lived_theirs();
  theirs.wait_caught_up();
  const std::size_t overruns = theirs.pool->overrun_counter();
  int i = 0;
  const Switches start = Switches::now();
  for (auto _ : state) log_theirs(*theirs.logger, i++);
  start.count(state);
  if (theirs.pool->overrun_counter() != overruns) state.SkipWithError("spdlog dropped lines");
}
// The first burst of a logger just made.
void ours_first_burst(benchmark::State& state) {
  Ours ours;
  int i = 0;
  for (auto _ : state) log_ours(i++);
}
void theirs_first_burst(benchmark::State& state) {
  Theirs theirs;
  int i = 0;
  for (auto _ : state) log_theirs(*theirs.logger, i++);
  if (theirs.pool->overrun_counter() != 0) state.SkipWithError("spdlog dropped lines");
}
// Every block of one benchmark: kBatch calls, kBlocks blocks, wall time.
void calls(benchmark::internal::Benchmark* b) {
  b->Iterations(kBatch)->Repetitions(kBlocks)->ReportAggregatesOnly(true)->UseRealTime();
}
// One run of kBatch lines per block, kBlocks blocks, wall time.
void runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kBlocks)->ReportAggregatesOnly(true)->UseRealTime();
}
// A measurement with one busy thread per core for the whole block.
template <void (*Measure)(benchmark::State&)>
void under_load(benchmark::State& state) {
  BusyThreads busy;
  Measure(state);
}

void BM_Ours_EnabledCall(benchmark::State& state) { ours_enabled_call(state); }
void BM_Spdlog_EnabledCall(benchmark::State& state) { theirs_enabled_call(state); }
void BM_Ours_EnabledCallLoaded(benchmark::State& state) { under_load<ours_enabled_call>(state); }
void BM_Spdlog_EnabledCallLoaded(benchmark::State& state) { under_load<theirs_enabled_call>(state); }
BENCHMARK(BM_Ours_EnabledCall)->Apply(calls);
BENCHMARK(BM_Spdlog_EnabledCall)->Apply(calls);
BENCHMARK(BM_Ours_EnabledCallLoaded)->Apply(calls);
BENCHMARK(BM_Spdlog_EnabledCallLoaded)->Apply(calls);
void BM_Ours_FirstBurst(benchmark::State& state) { ours_first_burst(state); }
void BM_Spdlog_FirstBurst(benchmark::State& state) { theirs_first_burst(state); }
void BM_Ours_FirstBurstLoaded(benchmark::State& state) { under_load<ours_first_burst>(state); }
void BM_Spdlog_FirstBurstLoaded(benchmark::State& state) { under_load<theirs_first_burst>(state); }
BENCHMARK(BM_Ours_FirstBurst)->Apply(calls);
BENCHMARK(BM_Spdlog_FirstBurst)->Apply(calls);
BENCHMARK(BM_Ours_FirstBurstLoaded)->Apply(calls);
BENCHMARK(BM_Spdlog_FirstBurstLoaded)->Apply(calls);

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
template <class Logger, class Log>
void file_throughput(benchmark::State& state, Log log) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Logger logger;
      state.ResumeTiming();
      for (int i = 0; i < kBatch; ++i) log(logger, i);
      logger.drain();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
void ours_throughput(benchmark::State& state) {
  file_throughput<Ours>(state, [](Ours&, int i) { log_ours(i); });
}
void theirs_throughput(benchmark::State& state) {
  file_throughput<Theirs>(state, [](Theirs& t, int i) { log_theirs(*t.logger, i); });
}
void BM_Ours_FileThroughput(benchmark::State& state) { ours_throughput(state); }
void BM_Spdlog_FileThroughput(benchmark::State& state) { theirs_throughput(state); }
void BM_Ours_FileThroughputLoaded(benchmark::State& state) { under_load<ours_throughput>(state); }
void BM_Spdlog_FileThroughputLoaded(benchmark::State& state) { under_load<theirs_throughput>(state); }
BENCHMARK(BM_Ours_FileThroughput)->Apply(runs);
BENCHMARK(BM_Spdlog_FileThroughput)->Apply(runs);
BENCHMARK(BM_Ours_FileThroughputLoaded)->Apply(runs);
BENCHMARK(BM_Spdlog_FileThroughputLoaded)->Apply(runs);

}  // namespace

int main(int argc, char** argv) {
  using pellux_bench::Compare;
  return pellux_bench::run_with_headline(
      argc, argv,
      {
          {.what = "enabled call", .ours = "BM_Ours_EnabledCall", .theirs = "BM_Spdlog_EnabledCall",
           .theirs_label = "spdlog async", .goal = "<= 1.0"},
          {.what = "enabled call, loaded", .ours = "BM_Ours_EnabledCallLoaded",
           .theirs = "BM_Spdlog_EnabledCallLoaded", .theirs_label = "spdlog async", .goal = "<= 1.0"},
          {.what = "enabled call, first burst", .ours = "BM_Ours_FirstBurst", .theirs = "BM_Spdlog_FirstBurst",
           .theirs_label = "spdlog async", .goal = "shown"},
          {.what = "enabled call, first burst, loaded", .ours = "BM_Ours_FirstBurstLoaded",
           .theirs = "BM_Spdlog_FirstBurstLoaded", .theirs_label = "spdlog async", .goal = "shown"},
          {.what = "filtered-out call", .ours = "BM_Ours_FilteredCall", .theirs = "BM_Spdlog_FilteredCall",
           .theirs_label = "spdlog", .goal = "ours < 20 ns"},
          {.what = "file writer", .ours = "BM_Ours_FileThroughput", .theirs = "BM_Spdlog_FileThroughput",
           .theirs_label = "spdlog async", .compare = Compare::Rate, .goal = ">= 1.0", .unit = "lines",
           .per_iteration = kBatch},
          {.what = "file writer, loaded", .ours = "BM_Ours_FileThroughputLoaded",
           .theirs = "BM_Spdlog_FileThroughputLoaded", .theirs_label = "spdlog async", .compare = Compare::Rate,
           .goal = ">= 1.0", .unit = "lines", .per_iteration = kBatch},
      });
}
