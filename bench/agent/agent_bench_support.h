// What the agent benchmarks share: starting and stopping programs, waiting for
// a socket that accepts, running inside the test sandbox, and the bare gRPC
// C++ server they compare the agent with.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "agent.grpc.pb.h"
#include "socket_probe.h"

extern char** environ;

namespace agent_bench {

inline const std::string kAgentSocket = "/var/tmp/com.ovra.vpn-client." + std::to_string(::getuid()) + ".agent";

inline pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  return pid;
}

inline void wait_until_accepting(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pellux_testing::can_connect(path)) {
    if (std::chrono::steady_clock::now() > until) std::abort();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

inline void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

inline std::string self_path() {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof(self) - 1) < 0) std::abort();
  return self;
}

// Outside the sandbox, replaces the process with itself run inside it.
inline void rerun_in_sandbox(int argc, char** argv) {
  if (std::getenv("PELLUX_SANDBOXED") != nullptr) return;
  std::vector<std::string> args = {PELLUX_SOURCE_DIR "/tests/sandbox/run", "env", "PELLUX_SANDBOXED=1", self_path()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> exec_argv;
  for (auto& a : args) exec_argv.push_back(a.data());
  exec_argv.push_back(nullptr);
  ::execv(exec_argv[0], exec_argv.data());
  std::_Exit(127);
}

// The bare server: `token` for every requested provider, at once.
class EchoService final : public agent::AgentService::Service {
 public:
  explicit EchoService(std::string token) : token_(std::move(token)) {}
  grpc::Status CollectPosture(grpc::ServerContext*, const agent::CollectPostureRequest* request,
                              agent::CollectPostureResponse* response) override {
    for (int p : request->providers()) {
      auto* r = response->add_results();
      r->set_provider(static_cast<agent::Provider>(p));
      r->set_token(token_);
    }
    return grpc::Status::OK;
  }

 private:
  std::string token_;
};

inline int run_echo_server(const std::string& path, const std::string& token) {
  EchoService service(token);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  if (!server) return 1;
  server->Wait();
  return 0;
}

}  // namespace agent_bench
