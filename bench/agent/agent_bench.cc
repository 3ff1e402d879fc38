// The agent program against two bare gRPC C++ servers built here, each side
// timed alone, in wall time, the headline being the median over blocks. The
// sides run at the same time and take turns block by block (the first side of
// a block changes from block to block), so that a change in the machine's load
// during the run falls on every side alike:
// - CollectPosture round trip (one call at a time) and the p50 latency with
//   1, 10, 100 and 1,000 calls in flight, each call asking for CrowdStrike.
//   The agent runs as in production: the real program with the CrowdStrike
//   data file in place, the user metrics store open, logging on. The bare
//   servers answer the same response bytes at once: one on the asynchronous
//   generic API with one completion queue and one thread, one on the
//   synchronous API. Goals: round trip and p50 at 1,000 in flight <= 1.5x the
//   asynchronous generic server. After the headline: each server's CPU time
//   and context switches per round trip.
// - Start to the first answered call: from posix_spawn until a CollectPosture
//   call is answered, against the asynchronous bare server started the same
//   way, the two started in turn (goal <= 1.25x, and < 50 ms on a quiet
//   machine).
// - Idle resident memory of the agent, 500 ms after its first answer (goal
//   < 20 MB).
// Arguments name the parts to run ("start", "memory", "calls"); none runs all.
// For comparison, the agent's test program, whose CrowdStrike stand-in answers
// at once on the completion-queue thread, shows what the server path alone
// costs; it takes turns with the asynchronous bare server of its own phase
// (the agent and the test program share the agent's lock and socket, so they
// cannot run together). The program re-runs itself inside tests/sandbox/run
// (root only): the agent uses its fixed locations.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "agent.grpc.pb.h"
#include "agent_bench_support.h"
#include "common/metrics/store.h"
#include "unix_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace agent_bench;

const std::string kToken = "eyJhbGciOiJSUzI1NiJ9.bench-payload.bench-signature";
// What the agent's test program answers for CrowdStrike, at once.
const std::string kInstantToken = "eyJ.crowdstrike.test";
const std::string kDataFile = "/Library/Application Support/CrowdStrike/ZeroTrustAssessment/data.zta";
constexpr int kBlocks = 7;
constexpr int kRoundTripBlocks = 21;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string expected_reply() {
  agent::CollectPostureResponse response;
  auto* r = response.add_results();
  r->set_provider(agent::PROVIDER_CROWDSTRIKE);
  r->set_token(kToken);
  return response.SerializeAsString();
}

// One side: how it is started and where it listens.
struct Side {
  std::string name;
  std::vector<std::string> command;
  std::string socket;
  std::string token = kToken;
};

std::unique_ptr<agent::AgentService::Stub> connect(const std::string& socket) {
  grpc::ChannelArguments args;
  // A channel of its own per stub, so no side inherits another's connection.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return agent::AgentService::NewStub(
      grpc::CreateCustomChannel("unix:" + socket, grpc::InsecureChannelCredentials(), args));
}

// `n` calls started together on one completion queue; the latency of each.
std::vector<double> in_flight(agent::AgentService::Stub& stub, int n, const std::string& token = kToken) {
  agent::CollectPostureRequest request;
  request.add_providers(agent::PROVIDER_CROWDSTRIKE);
  struct Call {
    grpc::ClientContext context;
    agent::CollectPostureResponse response;
    grpc::Status status;
    Clock::time_point started;
    std::unique_ptr<grpc::ClientAsyncResponseReader<agent::CollectPostureResponse>> reader;
  };
  grpc::CompletionQueue cq;
  std::vector<Call> calls(n);
  for (auto& c : calls) {
    c.started = Clock::now();
    c.reader = stub.AsyncCollectPosture(&c.context, request, &cq);
    c.reader->Finish(&c.response, &c.status, &c);
  }
  std::vector<double> latencies;
  latencies.reserve(n);
  void* tag = nullptr;
  bool ok = false;
  for (int done = 0; done < n && cq.Next(&tag, &ok); ++done) {
    auto* c = static_cast<Call*>(tag);
    if (!ok || !c->status.ok() || c->response.results_size() != 1 || c->response.results(0).token() != token) {
      std::fprintf(stderr, "a call was not answered with the token: %s\n", c->status.error_message().c_str());
      std::abort();
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - c->started).count());
  }
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  return latencies;
}

const std::vector<int> kInFlight = {1, 10, 100, 1000};

void wait_until_accepting(const std::string& path) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!pellux_testing::can_connect(path)) {
    if (Clock::now() > until) std::abort();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// CPU time of a process so far, all its threads (ended ones too), and the
// context switches of its threads still running (a thread that has ended
// takes its count along, so only a process whose threads all live as long as
// it does is counted in full).
struct Usage {
  double cpu_us = 0;
  double switches = 0;
};

Usage usage_of(pid_t pid) {
  Usage u;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // utime and stime are the 12th and 13th fields after the command's ")".
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  u.cpu_us = ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        u.switches += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  return u;
}

// A side started and connected.
struct Running {
  const Side* side = nullptr;
  pid_t pid = -1;
  std::unique_ptr<agent::AgentService::Stub> stub;
};

Running launch(const Side& side) {
  ::unlink(side.socket.c_str());
  Running r;
  r.side = &side;
  r.pid = start(side.command);
  wait_until_accepting(side.socket);
  r.stub = connect(side.socket);
  for (int i = 0; i < 300; ++i) in_flight(*r.stub, 1, side.token);  // connection and warm-up
  return r;
}

void finish(Running& r) {
  r.stub.reset();
  stop(r.pid);
}

// What was measured of one side in one phase.
struct Figures {
  std::vector<double> round_trip_blocks;  // mean us per call, one per block
  std::vector<std::vector<double>> p50_blocks = std::vector<std::vector<double>>(kInFlight.size());
  Usage used;  // over the round-trip blocks
  int round_trips = 0;

  double round_trip() const { return median(round_trip_blocks); }
  double p50(std::size_t i) const { return median(p50_blocks[i]); }
  double cpu_per_call() const { return used.cpu_us / round_trips; }
  double switches_per_call() const { return used.switches / round_trips; }
};

// The sides in turn, block by block, each block's first side the next one.
void take_turns(std::size_t sides, int block, const std::function<void(std::size_t)>& measure_block) {
  for (std::size_t k = 0; k < sides; ++k) measure_block((block + k) % sides);
}

std::vector<Figures> measure(const std::vector<Running*>& sides) {
  std::vector<Figures> figures(sides.size());
  // Short blocks, many of them: the machine's load changes by the second.
  constexpr int kSequential = 200;
  for (int b = 0; b < kRoundTripBlocks; ++b) {
    take_turns(sides.size(), b, [&](std::size_t s) {
      const Running& r = *sides[s];
      Figures& f = figures[s];
      const Usage before = usage_of(r.pid);
      const auto t = Clock::now();
      for (int i = 0; i < kSequential; ++i) in_flight(*r.stub, 1, r.side->token);
      f.round_trip_blocks.push_back(ms_since(t) * 1000.0 / kSequential);
      const Usage after = usage_of(r.pid);
      f.used.cpu_us += after.cpu_us - before.cpu_us;
      f.used.switches += after.switches - before.switches;
      f.round_trips += kSequential;
    });
  }
  for (std::size_t i = 0; i < kInFlight.size(); ++i) {
    const int n = kInFlight[i];
    for (auto* r : sides) in_flight(*r->stub, n, r->side->token);  // warm-up at this load
    for (int b = 0; b < kBlocks; ++b) {
      take_turns(sides.size(), b, [&](std::size_t s) {
        const Running& r = *sides[s];
        std::vector<double> all;
        for (int round = 0; round < std::max(1, 1000 / n); ++round) {
          auto l = in_flight(*r.stub, n, r.side->token);
          all.insert(all.end(), l.begin(), l.end());
        }
        figures[s].p50_blocks[i].push_back(median(all));
      });
    }
  }
  return figures;
}

// From posix_spawn to the first answered call; each attempt on a new channel
// so that no reconnection back-off of gRPC's is measured.
double start_to_first_answer_ms(const Side& side) {
  ::unlink(side.socket.c_str());
  agent::CollectPostureRequest request;
  request.add_providers(agent::PROVIDER_CROWDSTRIKE);
  const auto began = Clock::now();
  const pid_t pid = start(side.command);
  for (;;) {
    if (pellux_testing::can_connect(side.socket)) {
      auto stub = connect(side.socket);
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
      agent::CollectPostureResponse response;
      if (stub->CollectPosture(&context, request, &response).ok()) break;
    }
    if (ms_since(began) > 10000) std::abort();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  const double ms = ms_since(began);
  stop(pid);
  return ms;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double idle_rss_mib(const Side& side) {
  ::unlink(side.socket.c_str());
  const pid_t pid = start(side.command);
  wait_until_accepting(side.socket);
  {
    auto stub = connect(side.socket);
    in_flight(*stub, 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double mib = static_cast<double>(rss_kib(pid)) / 1024.0;
  stop(pid);
  return mib;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

void prepare_production_setting() {
  std::filesystem::create_directories(std::filesystem::path(kDataFile).parent_path());
  std::ofstream(kDataFile) << kToken << "\n";
  namespace store = zorv_pellux_common::metrics::store;
  auto dir = store::shared_metrics_dir();
  if (!dir) std::abort();
  std::filesystem::create_directories(*dir);
  if (!store::MetricsDb::create_user_store(*dir)) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--async-server") return run_async_generic_server(argv[2], expected_reply());
  if (argc == 3 && std::string(argv[1]) == "--sync-server") return run_sync_server(argv[2], expected_reply());
  rerun_in_sandbox(argc, argv);
  prepare_production_setting();
  // Parts to run, by name ("start", "memory", "calls"); all when none is named.
  std::vector<std::string> parts(argv + 1, argv + argc);
  auto wanted = [&parts](const std::string& part) { return parts.empty() || std::ranges::count(parts, part) > 0; };

  const std::string tag = std::to_string(::getpid());
  const Side agent_side{"agent", {PELLUX_AGENT_PROGRAM}, kAgentSocket};
  const Side async_side{"async generic", {self_path(), "--async-server", "/tmp/agent-bench-async-" + tag}, "/tmp/agent-bench-async-" + tag};
  const Side sync_side{"sync", {self_path(), "--sync-server", "/tmp/agent-bench-sync-" + tag}, "/tmp/agent-bench-sync-" + tag};

  std::printf("load average before: %s\n", load_average().c_str());
  if (wanted("start")) {
    // One start takes tens of milliseconds and its spread under load is wider
    // than the difference sought: many starts, in blocks, the headline being
    // the median of the blocks' medians of each side.
    constexpr int kStartBlocks = 9;
    constexpr int kStartsPerBlock = 7;
    std::vector<double> agent_blocks;
    std::vector<double> bare_blocks;
    std::vector<double> block_ratios;
    for (int b = 0; b < kStartBlocks; ++b) {
      std::vector<double> agent_starts;
      std::vector<double> bare_starts;
      // In turn, each pair's first side the other one than in the pair before.
      for (int i = 0; i < kStartsPerBlock; ++i) {
        const bool agent_first = (b * kStartsPerBlock + i) % 2 == 0;
        const Side& first = agent_first ? agent_side : async_side;
        const Side& second = agent_first ? async_side : agent_side;
        const double a = start_to_first_answer_ms(first);
        const double s = start_to_first_answer_ms(second);
        agent_starts.push_back(agent_first ? a : s);
        bare_starts.push_back(agent_first ? s : a);
      }
      agent_blocks.push_back(median(agent_starts));
      bare_blocks.push_back(median(bare_starts));
      block_ratios.push_back(agent_blocks.back() / bare_blocks.back());
    }
    const double agent_start = median(agent_blocks);
    const double bare_start = median(bare_blocks);
    std::ranges::sort(block_ratios);
    std::printf("start to first answered call, median of %d blocks of %d starts each: agent %.1f ms, bare async "
                "server %.1f ms, ratio %.2f (blocks %.2f to %.2f; goal <= 1.25, < 50 ms quiet)\n",
                kStartBlocks, kStartsPerBlock, agent_start, bare_start, agent_start / bare_start,
                block_ratios.front(), block_ratios.back());
  }

  if (wanted("memory")) {
    std::vector<double> rss;
    for (int i = 0; i < 3; ++i) rss.push_back(idle_rss_mib(agent_side));
    std::printf("agent idle resident memory, median of 3: %.1f MiB (goal < 20 MB)\n", median(rss));
  }
  if (!wanted("calls")) {
    std::printf("load average after: %s\n", load_average().c_str());
    return 0;
  }

  // The agent and the bare servers, then the test program and the
  // asynchronous bare server again.
  Running agent_run = launch(agent_side);
  Running bare_run = launch(async_side);
  Running sync_run = launch(sync_side);
  const auto first = measure({&agent_run, &bare_run, &sync_run});
  finish(agent_run);
  finish(sync_run);
  const Side instant_side{"agent, provider at once", {PELLUX_AGENT_TEST_PROGRAM}, kAgentSocket, kInstantToken};
  Running instant_run = launch(instant_side);
  const auto second = measure({&instant_run, &bare_run});
  finish(instant_run);
  finish(bare_run);
  const Figures& agent = first[0];
  const Figures& bare = first[1];
  const Figures& sync = first[2];
  const Figures& instant = second[0];
  const Figures& bare_again = second[1];

  std::printf("CollectPosture, wall time, each side alone, taking turns; medians of %d blocks (round trip) and %d "
              "blocks (in flight), us:\n", kRoundTripBlocks, kBlocks);
  std::printf("  %-22s %10s %10s %10s %12s %12s\n", "", "agent", "async gen", "sync", "vs async", "vs sync");
  std::printf("  %-22s %10.1f %10.1f %10.1f %12.2f %12.2f   (goal vs async <= 1.5)\n", "round trip",
              agent.round_trip(), bare.round_trip(), sync.round_trip(), agent.round_trip() / bare.round_trip(),
              agent.round_trip() / sync.round_trip());
  for (std::size_t i = 0; i < kInFlight.size(); ++i) {
    const std::string label = "p50, " + std::to_string(kInFlight[i]) + " in flight";
    std::printf("  %-22s %10.1f %10.1f %10.1f %12.2f %12.2f%s\n", label.c_str(), agent.p50(i), bare.p50(i),
                sync.p50(i), agent.p50(i) / bare.p50(i), agent.p50(i) / sync.p50(i),
                kInFlight[i] == 1000 ? "   (goal vs async <= 1.5)" : "");
  }
  std::printf("For comparison, the agent's test program (its CrowdStrike stand-in answers at once, on the queue\n"
              "thread), taking turns with the async generic server again:\n");
  std::printf("  %-22s %10s %10s %12s\n", "", "program", "async gen", "vs async");
  std::printf("  %-22s %10.1f %10.1f %12.2f\n", "round trip", instant.round_trip(), bare_again.round_trip(),
              instant.round_trip() / bare_again.round_trip());
  for (std::size_t i = 0; i < kInFlight.size(); ++i) {
    const std::string label = "p50, " + std::to_string(kInFlight[i]) + " in flight";
    std::printf("  %-22s %10.1f %10.1f %12.2f\n", label.c_str(), instant.p50(i), bare_again.p50(i),
                instant.p50(i) / bare_again.p50(i));
  }
  std::printf("Server CPU time and context switches per round trip (all threads):\n");
  const std::pair<const char*, const Figures*> rows[] = {
      {"agent", &agent}, {"async generic", &bare}, {"test program", &instant}};
  for (const auto& [name, f] : rows) {
    std::printf("  %-22s %8.1f us CPU %8.2f switches\n", name, f->cpu_per_call(), f->switches_per_call());
  }
  std::printf("  %-22s %8.1f us CPU   (its pool threads come and go, taking their switch counts along)\n", "sync",
              sync.cpu_per_call());
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}
