// The program frame of ovra-vpn-client-agent: start-up, service, release.
//
// run() gives one of the exit codes of agent/exit_codes.h.
// Everything is released before run() returns, in this order: the runtime,
// the single-instance lock, the log writers (which write what is queued).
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
void report_fatal(std::string_view what, zorv_pellux_common::metrics::dimensions::AgentStartupStage stage,
                  const ErrorChain& error);

}  // namespace ovra_vpn_client_agent
