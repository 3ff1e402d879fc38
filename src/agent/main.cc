// ovra-vpn-client-agent: takes no arguments; see run.h for what it does and
// exit_codes.h for its exit codes.
#include <csignal>

#include "agent/run.h"

int main() {
  // A write to a peer that has gone must fail with an error, not end the agent.
  std::signal(SIGPIPE, SIG_IGN);
  return ovra_vpn_client_agent::run();
}
