// What the agent benchmark needs around the agent: starting and stopping
// programs, running inside the test sandbox, and the two bare gRPC servers it
// compares the agent with.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// A bare server on a Unix socket answering every CollectPosture call with
// `reply` (the encoded response) at once: on gRPC's asynchronous generic API
// with one completion queue and one thread of its own, or on the synchronous
// API with gRPC's own threads. Both run until the process is killed.
int run_async_generic_server(const std::string& path, const std::string& reply);
int run_sync_server(const std::string& path, const std::string& reply);

}  // namespace agent_bench
