#include "agent/run.h"

#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
#include "agent/service_end.h"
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

// Each step below gives memory running out as its own failure, so that the
// agent still ends with the step's code.

std::expected<logging::LoggingGuards, logging::LoggingError> set_up_logging() {
  try {
    auto log_dir = logging::user_log_dir();
    if (!log_dir) return std::unexpected(logging::LoggingError{to_string(log_dir.error())});
    return logging::setup_logging(*log_dir, kLogFilePrefix, false);
  } catch (const std::exception& e) {
    return std::unexpected(logging::LoggingError{e.what()});
  }
}

std::expected<std::optional<agent_lifecycle::InstanceLock>, ErrorChain> take_lock() {
  try {
    auto path = zorv_pellux_common::paths::agent_lock_path();
    if (!path) return std::unexpected(ErrorChain(to_string(path.error())));
    auto lock = agent_lifecycle::acquire_instance_lock(*path);
    if (!lock) return std::unexpected(ErrorChain(to_string(lock.error().cause)).context(lock.error().context));
    return std::move(*lock);
  } catch (const std::exception& e) {
    return std::unexpected(ErrorChain(e.what()));
  }
}

std::expected<std::shared_ptr<rt::Runtime>, ErrorChain> make_runtime() {
  try {
    if (auto runtime = rt::process_runtime()) return runtime;
    return std::unexpected(ErrorChain("no worker thread could be started"));
  } catch (const std::exception& e) {
    return std::unexpected(ErrorChain(e.what()));
  }
}

// The panic hook and the fatal-signal flush. Without memory for the hook the
// agent runs without it, as it would have before logging existed.
void install_crash_reporting() {
  try {
    zorv_pellux_common::crash_reporter::install_panic_hook(
        "agent", metrics::MetricEvent::ApplicationCrashDetectedAgent(), zorv_pellux_common::real_clock());
  } catch (const std::exception&) {
  }
  // The agent owns its process: a fault or an abort still leaves its last lines.
  zorv_pellux_common::crash_reporter::flush_log_on_fatal_signals();
}

constexpr auto kEndLimit = GrpcServerBuild::kEndLimit;

// The one service of the process, told its code by serve() and report_fatal.
ServiceEnd& program_end() {
  // Never destroyed: a service left running may still report its end.
  static auto* end = new ServiceEnd(zorv_pellux_common::real_clock(), kEndLimit);
  return *end;
}

int exit_code_of(AgentStartupStage stage) {
  switch (stage) {
    case AgentStartupStage::Lock: return exit_code::kLockFailed;
    case AgentStartupStage::Transport: return exit_code::kListenerFailed;
    case AgentStartupStage::Server: return exit_code::kServerFailed;
    case AgentStartupStage::Runtime: break;
  }
  return exit_code::kSetUpFailed;
}

// The SIGTERM handler, then the service. Ends with its exit code, never with
// an exception: what escapes serve() (a thread it could not get, memory) is
// the server's failure.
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
  std::string failure;
  try {
    co_return co_await serve(runtime, sigterm, providers, grpc_server);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  report_fatal("gRPC server failed", AgentStartupStage::Server, ErrorChain(std::move(failure)));
  co_return exit_code::kServerFailed;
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

// gRPC's log records go to the log once it exists. Without memory for that,
// gRPC writes them to standard error itself.
void bridge_grpc_log(void (*step)()) {
  try {
    step();
  } catch (const std::exception&) {
  }
}

// Once the exit code is known, a stop signal changes nothing: the process is
// ending within a bound, and its status must still be that code.
void ignore_stop_signals() {
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
}

}  // namespace

void init_metrics() {
  try {
    auto recorder = metrics::init(true);
    if (!recorder) {
      logging::warn(kTarget, "Metrics initialization skipped", logging::field("error", to_string(recorder.error())));
    }
    // The process-wide recorder stays installed; this handle is not needed.
  } catch (const std::exception& e) {
    logging::warn(kTarget, "Metrics initialization skipped", logging::field("error", e.what()));
  }
}

void record_startup_failure(AgentStartupStage stage, const ErrorChain& error) {
  try {
    metrics::record(metrics::MetricEvent::AgentStartupFailure());
    metrics::record(metrics::MetricEvent::AgentStartupFailureLog(
        stage, zorv_pellux_common::agent_spawn::telemetry_error_text(to_string(error))));
  } catch (const std::exception&) {
    // Without memory for them the events are dropped, like any record.
  }
}

void report_fatal(std::string_view what, AgentStartupStage stage, const ErrorChain& error) {
  try {
    const std::string message = fmt::format("{}: {}", what, to_string(error));
    logging::error(kTarget, message, logging::field("fatal", true));
  } catch (const std::exception&) {
    logging::error(kTarget, what, logging::field("fatal", true));
  }
  record_startup_failure(stage, error);
  exit_code_known(exit_code_of(stage));
}

void exit_code_known(int code) { program_end().exit_code_known(code); }

int run() { return run_with(provider::default_registry); }

namespace {

// The steps of run_with from logging on, each thing released before it
// returns. `service_ended` is false when the service was given up on.
int run_steps(const RegistryFactory& providers, GrpcServerBuild& grpc_server, bool& service_ended) {
  auto guards = set_up_logging();
  if (!guards) {
    std::fprintf(stderr, "Agent failed to initialize logging: %s\n", guards.error().message.c_str());
    return exit_code::kSetUpFailed;
  }
  bridge_grpc_log(zorv_pellux_grpc_support::install_grpc_log_bridge);
  init_metrics();
  install_crash_reporting();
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
  auto made = make_runtime();
  if (!made) {
    report_fatal("Failed to initialize async runtime", AgentStartupStage::Runtime, made.error());
    lock.reset();
    return exit_code::kSetUpFailed;
  }
  std::shared_ptr<rt::Runtime> runtime = std::move(*made);

  ServiceEnd& end = program_end();
  try {
    runtime->spawn(service(*runtime, providers, grpc_server), [&end](std::exception_ptr, int code) { end.ended(code); });
  } catch (const std::exception& e) {
    report_fatal("gRPC server failed", AgentStartupStage::Server, ErrorChain(e.what()));
    end.ended(exit_code::kServerFailed);
  }
  const ServiceEnd::Outcome outcome = end.wait();
  ignore_stop_signals();
  service_ended = outcome.ended;
  if (!outcome.ended) {
    logging::warn(kTarget, "Exiting before the service has ended",
                  logging::field("waited_ms", std::chrono::milliseconds(kEndLimit).count()));
  }

  try {
    runtime->shutdown();
  } catch (const std::exception&) {
    // Memory ran out while cancelling the tasks: the process ends anyway.
  }
  runtime.reset();
  lock.reset();
  guards = std::unexpected(logging::LoggingError{});
  return outcome.code;
}

}  // namespace

int run_with(const RegistryFactory& providers) {
  raise_descriptor_limit();
  // gRPC's half of the server (gRPC's own start, its configuration and
  // threads) is the longest step of the start and needs nothing of the ones
  // below, so it is built beside them from the first moment; gRPC's log
  // records wait for the log.
  bridge_grpc_log(zorv_pellux_grpc_support::hold_grpc_log_until_bridged);
  GrpcServerBuild grpc_server;
  bool service_ended = true;
  const int code = run_steps(providers, grpc_server, service_ended);
  ignore_stop_signals();
  // What is still running waits for gRPC threads that may never come; exit
  // handlers and static destructors must not run under it. Everything of
  // ours is released and written by now.
  if (!service_ended || !grpc_server.end_within(kEndLimit)) std::_Exit(code);
  return code;
}

}  // namespace ovra_vpn_client_agent
