// One CrowdStrike read, as the agent answers it on its completion-queue
// thread (collect_now: the data file opened in one step that refuses a link
// in any component, from the lookup cache, on a file system known local, its
// content read only from memory), against the road it takes only when that
// open fails (the path check, lstat and realpath, then the open and the
// read). Both read
// the same small data file in a scratch folder; the headline compares the two
// medians of ten blocks, each side timed alone, in wall time.
#include <cstdint>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/provider/crowdstrike.h"
#include "common/base/path_security.h"
#include "scratch_dir.h"
#include "wall_ratio.h"

namespace {

using ovra_vpn_client_agent::provider::CrowdStrikeProvider;

// A scratch folder with a data file, for the life of the program.
const std::string& data_file() {
  static const pellux_testing::ScratchDir dir("crowdstrike-bench");
  static const std::string path = [] {
    const std::string p = dir / "data.zta";
    std::ofstream(p) << "eyJhbGciOiJSUzI1NiJ9.bench-payload.bench-signature\n";
    return p;
  }();
  return path;
}

void BM_CollectNow(benchmark::State& state) {
  const CrowdStrikeProvider provider(data_file());
  // As in the agent after its first call: a read that may wait has found the
  // file system local.
  if (!provider.collect_blocking()) state.SkipWithError("the data file was not read");
  // Now and then the quick road is refused (a lookup disturbed by a mount
  // elsewhere on the machine); the agent then reads on the blocking pool,
  // timed here as the blocking read on this thread, and counted.
  std::int64_t deferred = 0;
  for (auto _ : state) {
    auto token = provider.collect_now();
    if (!token) {
      ++deferred;
      token = provider.collect_blocking();
    }
    if (!*token) state.SkipWithError("the data file was not read");
    benchmark::DoNotOptimize(token);
  }
  state.counters["deferred"] = static_cast<double>(deferred);
}

void BM_PathCheckThenRead(benchmark::State& state) {
  const std::string& path = data_file();
  for (auto _ : state) {
    if (!zorv_pellux_common::path_security::validate_path(path)) state.SkipWithError("the path check failed");
    auto token = ovra_vpn_client_agent::provider::crowdstrike_token_from_file(path);
    if (!token) state.SkipWithError("the data file was not read");
    benchmark::DoNotOptimize(token);
  }
}

BENCHMARK(BM_CollectNow)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_PathCheckThenRead)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return pellux_bench::run_with_headline(
      argc, argv,
      {{.what = "CrowdStrike read", .ours = "BM_CollectNow", .ours_label = "one-step open",
        .theirs = "BM_PathCheckThenRead", .theirs_label = "path check, then open", .goal = "< 1"}});
}
