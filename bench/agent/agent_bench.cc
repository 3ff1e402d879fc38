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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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
#include "socket_probe.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kAgentSocket = "/var/tmp/com.ovra.vpn-client." + std::to_string(::getuid()) + ".agent";

pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  return pid;
}

void wait_until_accepting(const std::string& path) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!pellux_testing::can_connect(path)) {
    if (Clock::now() > until) std::abort();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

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

// The bare server: the same response for every request.
class EchoService final : public agent::AgentService::Service {
 public:
  grpc::Status CollectPosture(grpc::ServerContext*, const agent::CollectPostureRequest* request,
                              agent::CollectPostureResponse* response) override {
    for (int p : request->providers()) {
      auto* r = response->add_results();
      r->set_provider(static_cast<agent::Provider>(p));
      r->set_token("eyJ.crowdstrike.test");
    }
    return grpc::Status::OK;
  }
};

int run_echo_server(const std::string& path) {
  EchoService service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  if (!server) return 1;
  server->Wait();
  return 0;
}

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
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof(self) - 1) < 0) std::abort();
  const pid_t pid = start({self, "--echo-server", socket});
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
  if (argc == 3 && std::string(argv[1]) == "--echo-server") return run_echo_server(argv[2]);
  if (std::getenv("PELLUX_SANDBOXED") == nullptr) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof(self) - 1) < 0) return 1;
    std::vector<std::string> args = {PELLUX_SOURCE_DIR "/tests/sandbox/run", "env", "PELLUX_SANDBOXED=1", self};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> exec_argv;
    for (auto& a : args) exec_argv.push_back(a.data());
    exec_argv.push_back(nullptr);
    ::execv(exec_argv[0], exec_argv.data());
    return 127;
  }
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
