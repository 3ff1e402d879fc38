// Load on the agent: 1,000 CollectPosture calls in flight at once, each asking
// for CrowdStrike (the data-file provider), against the agent program at its
// fixed locations; and the same load on a bare gRPC C++ server on a Unix
// socket that answers the same response at once. Each side is timed alone, in
// wall time, in blocks of 1,000 calls; the headline is the median over the
// blocks of each side's p50 and p99, and the ratio of the p50s (goal <= 1.5).
// Every call must be answered with the token, or the run aborts. The agent's
// test program, whose provider answers at once, is measured as well: the
// difference to it is what the file provider costs.
//
// The program re-runs itself inside tests/sandbox/run (root only): the agent
// uses its fixed locations (/var/tmp, /Library/Application Support, the log
// directory).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "agent.grpc.pb.h"
#include "agent_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace agent_bench;

constexpr int kCalls = 1000;
constexpr int kBlocks = 7;
constexpr int kWarmUpBlocks = 2;
const std::string kToken = "eyJhbGciOiJSUzI1NiJ9.bench-payload.bench-signature";
// What the agent's test program answers for CrowdStrike, at once.
const std::string kInstantToken = "eyJ.crowdstrike.test";
const std::string kDataFile = "/Library/Application Support/CrowdStrike/ZeroTrustAssessment/data.zta";

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};

// Sends kCalls calls at once on one channel and waits for every answer.
Percentiles one_block(agent::AgentService::Stub& stub, const std::string& token) {
  agent::CollectPostureRequest request;
  request.add_providers(agent::PROVIDER_CROWDSTRIKE);
  struct Call {
    grpc::ClientContext context;
    agent::CollectPostureResponse response;
    Clock::time_point started;
    double latency_us = 0;
    bool ok = false;
  };
  std::vector<Call> calls(kCalls);
  std::mutex mu;
  std::condition_variable cv;
  int pending = kCalls;
  for (auto& call : calls) {
    call.started = Clock::now();
    stub.async()->CollectPosture(&call.context, &request, &call.response, [&, c = &call](grpc::Status status) {
      c->latency_us = std::chrono::duration<double, std::micro>(Clock::now() - c->started).count();
      c->ok = status.ok() && c->response.results_size() == 1 && c->response.results(0).token() == token;
      std::lock_guard lock(mu);
      if (--pending == 0) cv.notify_one();
    });
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return pending == 0; });
  std::vector<double> latencies;
  for (const auto& call : calls) {
    if (!call.ok) {
      std::fprintf(stderr, "a call was not answered with the token\n");
      std::abort();
    }
    latencies.push_back(call.latency_us);
  }
  std::sort(latencies.begin(), latencies.end());
  return {latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100]};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Percentiles measure(const std::string& socket, const std::string& token) {
  auto stub = agent::AgentService::NewStub(grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials()));
  for (int i = 0; i < kWarmUpBlocks; ++i) one_block(*stub, token);
  std::vector<double> p50s;
  std::vector<double> p99s;
  for (int i = 0; i < kBlocks; ++i) {
    const Percentiles p = one_block(*stub, token);
    p50s.push_back(p.p50_us);
    p99s.push_back(p.p99_us);
  }
  return {median(p50s), median(p99s)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--echo-server") return run_echo_server(argv[2], kToken);
  rerun_in_sandbox(argc, argv);

  std::filesystem::create_directories(std::filesystem::path(kDataFile).parent_path());
  std::ofstream(kDataFile) << kToken << "\n";

  auto agent_side = [](const char* program, const std::string& token) {
    ::unlink(kAgentSocket.c_str());
    const pid_t pid = start({program});
    wait_until_accepting(kAgentSocket);
    const Percentiles p = measure(kAgentSocket, token);
    stop(pid);
    return p;
  };
  const Percentiles agent = agent_side(PELLUX_AGENT_PROGRAM, kToken);
  const Percentiles instant = agent_side(PELLUX_AGENT_TEST_PROGRAM, kInstantToken);

  const std::string echo_socket = "/tmp/agent-load-bench-echo-" + std::to_string(::getpid()) + ".sock";
  ::unlink(echo_socket.c_str());
  const pid_t echo_pid = start({self_path(), "--echo-server", echo_socket});
  wait_until_accepting(echo_socket);
  const Percentiles bare = measure(echo_socket, kToken);
  stop(echo_pid);
  ::unlink(echo_socket.c_str());

  std::printf("%d concurrent CollectPosture calls (CrowdStrike data file), medians of %d blocks, wall time:\n", kCalls,
              kBlocks);
  std::printf("  agent        p50 %9.1f us   p99 %9.1f us\n", agent.p50_us, agent.p99_us);
  std::printf("  bare server  p50 %9.1f us   p99 %9.1f us\n", bare.p50_us, bare.p99_us);
  std::printf("  ratio        p50 %9.2f      p99 %9.2f      (goal: p50 ratio <= 1.5)\n", agent.p50_us / bare.p50_us,
              agent.p99_us / bare.p99_us);
  std::printf("For comparison, the agent with a provider that answers at once (its test program):\n");
  std::printf("  agent        p50 %9.1f us   p99 %9.1f us   (ratio p50 %.2f)\n", instant.p50_us, instant.p99_us,
              instant.p50_us / bare.p50_us);
  return 0;
}
