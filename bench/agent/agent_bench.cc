// Benchmarks of the agent program, each side timed alone, wall time, medians
// of repeated blocks:
// - StartToAcceptingSocket: from posix_spawn of ovra-vpn-client-agent until a
//   connect() to its socket succeeds (goal < 50 ms);
// - IdleResidentMemory: VmRSS of the agent 500 ms after it began accepting
//   (goal < 20 MB);
// - CollectPosture round trip with a provider that answers at once, and the
//   same call against a bare gRPC C++ server on a Unix socket that answers the
//   same response (goal: ratio <= 1.5).
// The program re-runs itself inside tests/sandbox/run: the agent uses its
// fixed locations (/var/tmp, the system log directory).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include "agent.grpc.pb.h"
#include "agent_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace agent_bench;

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void StartToAcceptingSocket(benchmark::State& state) {
  for (auto _ : state) {
    ::unlink(kAgentSocket.c_str());
    const auto begin = Clock::now();
    const pid_t pid = start({PELLUX_AGENT_PROGRAM});
    wait_until_accepting(kAgentSocket);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    stop(pid);
  }
}
BENCHMARK(StartToAcceptingSocket)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

void IdleResidentMemory(benchmark::State& state) {
  double mib = 0;
  for (auto _ : state) {
    const pid_t pid = start({PELLUX_AGENT_PROGRAM});
    wait_until_accepting(kAgentSocket);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mib = static_cast<double>(rss_kib(pid)) / 1024.0;
    stop(pid);
    state.SetIterationTime(1);
  }
  state.counters["rss_MiB"] = mib;
}
BENCHMARK(IdleResidentMemory)->UseManualTime()->Iterations(1)->Repetitions(5);

void round_trips(benchmark::State& state, const std::string& socket) {
  auto stub = agent::AgentService::NewStub(grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials()));
  agent::CollectPostureRequest request;
  request.add_providers(agent::PROVIDER_CROWDSTRIKE);
  auto once = [&] {
    grpc::ClientContext context;
    agent::CollectPostureResponse response;
    if (!stub->CollectPosture(&context, request, &response).ok() || response.results_size() != 1) std::abort();
  };
  for (int i = 0; i < 200; ++i) once();  // connection and warm-up
  for (auto _ : state) once();
}

void CollectPostureAgent(benchmark::State& state) {
  ::unlink(kAgentSocket.c_str());
  const pid_t pid = start({PELLUX_AGENT_TEST_PROGRAM});
  wait_until_accepting(kAgentSocket);
  round_trips(state, kAgentSocket);
  stop(pid);
}
BENCHMARK(CollectPostureAgent)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(5);

void CollectPostureBareServer(benchmark::State& state) {
  const std::string socket = "/tmp/agent-bench-echo-" + std::to_string(::getpid()) + ".sock";
  ::unlink(socket.c_str());
  const pid_t pid = start({self_path(), "--echo-server", socket});
  wait_until_accepting(socket);
  round_trips(state, socket);
  stop(pid);
  ::unlink(socket.c_str());
}
BENCHMARK(CollectPostureBareServer)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(5);

// Prints the usual table and keeps each benchmark's median for the headline.
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--echo-server") return run_echo_server(argv[2], "eyJ.crowdstrike.test");
  rerun_in_sandbox(argc, argv);
  benchmark::Initialize(&argc, argv);
  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto agent = reporter.medians.find("CollectPostureAgent");
  const auto bare = reporter.medians.find("CollectPostureBareServer");
  if (agent != reporter.medians.end() && bare != reporter.medians.end()) {
    std::printf("\nCollectPosture round trip, medians of 5 blocks, wall time: agent %.1f us, bare server %.1f us, "
                "ratio %.2f (goal <= 1.5)\n",
                agent->second, bare->second, agent->second / bare->second);
  }
  benchmark::Shutdown();
  return 0;
}
