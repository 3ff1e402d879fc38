// The program frame of ovra-vpn-client-agent: start-up, service, release.
//
// run() gives one of the exit codes of agent/exit_codes.h.
// Everything is released before run() returns, in this order: the runtime,
// the single-instance lock, the log writers (which write what is queued).
// Once the exit code is known (a failure reported, the service stopped), it
// waits at most 2 s for the service's task and then 2 s for gRPC's building
// thread: what has not ended by then waits for gRPC threads that may never
// start (under the user's thread limit). It then ends the process itself
// with the code (std::_Exit), after the same release.
#pragma once

#include <string_view>

#include "agent/error_chain.h"
#include "agent/serve.h"
#include "common/metrics/dimensions.h"

namespace ovra_vpn_client_agent {

inline constexpr std::string_view kLogFilePrefix = "ovra_vpn_client_agent";

// The start-up sequence with the default providers.
int run();
// The same with the providers `providers` makes (tests and benchmarks).
int run_with(const RegistryFactory& providers);

// Opens the metrics store in user mode; on failure logs "Metrics
// initialization skipped" and the agent runs without metrics.
void init_metrics();

// Records AGENT_STARTUP_FAILURE and agent_startup_failure with the stage and
// the error's text, sanitised and cut to 1024 bytes. Never fails.
void record_startup_failure(zorv_pellux_common::metrics::dimensions::AgentStartupStage stage, const ErrorChain& error);

// Logs "<what>: <error>" at error level with `fatal` = true, then
// record_startup_failure: the report of a failure that ends the program.
// The stage's exit code is then known (exit_code_known).
void report_fatal(std::string_view what, zorv_pellux_common::metrics::dimensions::AgentStartupStage stage,
                  const ErrorChain& error);

// Tells the program frame the code the service ends with, from any thread;
// the latest code counts.
void exit_code_known(int code);

}  // namespace ovra_vpn_client_agent
