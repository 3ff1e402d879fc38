#include "agent/run.h"

#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/exit_codes.h"
#include "agent/provider/default_registry.h"
#include "common/agent_lock.h"
#include "common/agent_spawn.h"
#include "common/crash_reporter.h"
#include "common/log/log.h"
#include "common/logging/setup.h"
#include "common/metrics/recorder.h"
#include "common/base/paths.h"
#include "common/runtime/runtime.h"
#include "grpc_support/grpc_log_bridge.h"

namespace ovra_vpn_client_agent {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace metrics = zorv_pellux_common::metrics;
namespace rt = zorv_pellux_common::runtime;
namespace agent_lifecycle = zorv_pellux_common::agent_lifecycle;
using metrics::dimensions::AgentStartupStage;

std::expected<std::optional<agent_lifecycle::InstanceLock>, ErrorChain> take_lock() {
  auto path = zorv_pellux_common::paths::agent_lock_path();
  if (!path) return std::unexpected(ErrorChain(to_string(path.error())));
  auto lock = agent_lifecycle::acquire_instance_lock(*path);
  if (!lock) return std::unexpected(ErrorChain(to_string(lock.error().cause)).context(lock.error().context));
  return std::move(*lock);
}

// The SIGTERM handler, then the service.
asio::awaitable<int> service(rt::Runtime& runtime, const RegistryFactory& providers,
                             GrpcServerBuild& grpc_server) {
  asio::signal_set sigterm(co_await asio::this_coro::executor);
  std::error_code ec;
  sigterm.add(SIGTERM, ec);
  if (ec) {
    report_fatal("Failed to register shutdown handlers", AgentStartupStage::Runtime,
                   ErrorChain(ec.message()).context("Failed to register SIGTERM handler"));
    co_return exit_code::kSetUpFailed;
  }
  co_return co_await serve(runtime, sigterm, providers, grpc_server);
}

// Each connection costs a descriptor, and a process of the user's own can open
// many: the most the system lets this process have keeps the root caller's
// connection from being the one turned away.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
#ifdef __APPLE__
  if (limit.rlim_cur > OPEN_MAX) limit.rlim_cur = OPEN_MAX;
#endif
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void init_metrics() {
  auto recorder = metrics::init(true);
  if (!recorder) {
    logging::warn(kTarget, "Metrics initialization skipped", logging::field("error", to_string(recorder.error())));
  }
  // The process-wide recorder stays installed; this handle is not needed.
}

void record_startup_failure(AgentStartupStage stage, const ErrorChain& error) {
  metrics::record(metrics::MetricEvent::AgentStartupFailure());
  metrics::record(metrics::MetricEvent::AgentStartupFailureLog(
      stage, zorv_pellux_common::agent_spawn::telemetry_error_text(to_string(error))));
}

void report_fatal(std::string_view what, AgentStartupStage stage, const ErrorChain& error) {
  const std::string message = fmt::format("{}: {}", what, to_string(error));
  logging::error(kTarget, message, logging::field("fatal", true));
  record_startup_failure(stage, error);
}

int run() { return run_with(provider::default_registry); }

int run_with(const RegistryFactory& providers) {
  raise_descriptor_limit();
  // gRPC's half of the server (gRPC's own start, its configuration and
  // threads) is the longest step of the start and needs nothing of the ones
  // below, so it is built beside them from the first moment; gRPC's log
  // records wait for the log.
  zorv_pellux_grpc_support::hold_grpc_log_until_bridged();
  GrpcServerBuild grpc_server;
  auto log_dir = logging::user_log_dir();
  auto guards = log_dir ? logging::setup_logging(*log_dir, kLogFilePrefix, false)
                        : std::expected<logging::LoggingGuards, logging::LoggingError>(
                              std::unexpected(logging::LoggingError{to_string(log_dir.error())}));
  if (!guards) {
    std::fprintf(stderr, "Agent failed to initialize logging: %s\n", to_string(guards.error()).c_str());
    return exit_code::kSetUpFailed;
  }
  zorv_pellux_grpc_support::install_grpc_log_bridge();
  init_metrics();
  zorv_pellux_common::crash_reporter::install_panic_hook("agent", metrics::MetricEvent::ApplicationCrashDetectedAgent(),
                                                       zorv_pellux_common::real_clock());
  // The agent owns its process: a fault or an abort still leaves its last lines.
  zorv_pellux_common::crash_reporter::flush_log_on_fatal_signals();
  logging::info(kTarget, "Ovra VPN Client Agent starting");

  auto locked = take_lock();
  if (!locked) {
    report_fatal("Failed to acquire single-instance lock", AgentStartupStage::Lock, locked.error());
    return exit_code::kLockFailed;
  }
  if (!*locked) {
    logging::info(kTarget, "Another Agent instance is already running; exiting");
    metrics::record(metrics::MetricEvent::AgentAlreadyRunning());
    return exit_code::kAlreadyRunning;
  }
  std::optional<agent_lifecycle::InstanceLock> lock = std::move(*locked);

  // The process runtime: the one the providers' blocking work runs on too.
  std::shared_ptr<rt::Runtime> runtime = rt::process_runtime();
  if (!runtime) {
    report_fatal("Failed to initialize async runtime", AgentStartupStage::Runtime,
                 ErrorChain("no worker thread could be started"));
    lock.reset();
    return exit_code::kSetUpFailed;
  }

  int code = exit_code::kServerFailed;
  try {
    code = runtime->block_on(service(*runtime, providers, grpc_server));
  } catch (const std::exception& e) {
    report_fatal("gRPC server failed", AgentStartupStage::Server, ErrorChain(e.what()));
  }

  runtime->shutdown();
  runtime.reset();
  lock.reset();
  guards = std::unexpected(logging::LoggingError{});
  return code;
}

}  // namespace ovra_vpn_client_agent
