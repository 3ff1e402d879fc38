// The agent program with stand-in providers, for the program-level tests and
// the benchmarks:
//   1 (CrowdStrike) answers "eyJ.crowdstrike.test" at once;
//   2 (Jamf) answers "eyJ.jamf.test"; when PELLUX_AGENT_GATE_DIR is set it
//     first creates <dir>/started and waits until <dir>/release exists;
//   3 (JumpCloud) never answers; its limit is 200 ms. Each collection holds a
//     thread of the runtime's blocking pool for good (a read of a pipe nobody
//     writes to), so enough of them leave the pool with no free thread.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "agent/run.h"
#include "agent/test_providers.h"
#include "common/base/fd_io.h"

namespace {

using namespace ovra_vpn_client_agent;
namespace rt = zorv_pellux_common::runtime;

class GatedProvider : public provider::PostureProvider {
 public:
  explicit GatedProvider(std::string gate_dir) : gate_dir_(std::move(gate_dir)) {}

  asio::awaitable<provider::CollectResult> collect() const override {
    if (!gate_dir_.empty()) {
      std::ofstream(gate_dir_ + "/started").put('\n');
      while (::access((gate_dir_ + "/release").c_str(), F_OK) != 0) {
        co_await rt::sleep_for(std::chrono::milliseconds(10), *zorv_pellux_common::real_clock());
      }
    }
    co_return std::string("eyJ.jamf.test");
  }
  agent::Provider provider_type() const override { return agent::PROVIDER_JAMF; }
  std::chrono::milliseconds timeout() const override { return std::chrono::seconds(10); }

 private:
  std::string gate_dir_;
};

class StuckInPoolProvider : public provider::PostureProvider {
 public:
  asio::awaitable<provider::CollectResult> collect() const override {
    static const int never_written = [] {
      int fds[2];
      // The write end stays open and unused for the life of the process.
      return ::pipe2(fds, O_CLOEXEC) == 0 ? fds[0] : -1;
    }();
    auto stuck = [] {
      char c = 0;
      zorv_pellux_common::retry_on_eintr([&] { return ::read(never_written, &c, 1); });
      return provider::CollectResult(std::string("eyJ.never"));
    };
    // Named: the wait ends with an exception when the limit cancels it.
    std::shared_ptr<rt::Runtime> runtime = rt::process_runtime();
    co_return co_await runtime->run_blocking(stuck);
  }
  agent::Provider provider_type() const override { return agent::PROVIDER_JUMPCLOUD; }
  std::chrono::milliseconds timeout() const override { return std::chrono::milliseconds(200); }
};

provider::ProviderRegistry test_providers(rt::Runtime&) {
  const char* gate = std::getenv("PELLUX_AGENT_GATE_DIR");
  return provider::ProviderRegistry({
      {agent::PROVIDER_CROWDSTRIKE,
       std::make_shared<testing::FixedProvider>(agent::PROVIDER_CROWDSTRIKE, std::string("eyJ.crowdstrike.test"))},
      {agent::PROVIDER_JAMF, std::make_shared<GatedProvider>(gate != nullptr ? gate : "")},
      {agent::PROVIDER_JUMPCLOUD, std::make_shared<StuckInPoolProvider>()},
  }, zorv_pellux_common::real_clock());
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  return run_with(test_providers);
}
