#include "gui/native/module_functions/logging_functions.h"

#include <cstdio>
#include <string>
#include <utility>

#include "common/logging/setup.h"
#include "grpc_support/grpc_log_bridge.h"
#include "gui/native/log_target.h"

namespace ovra_client_vpn_gui_native {

namespace {

namespace logging = zorv_pellux_common::logging;

void warn_on_stderr(const std::string& reason) { std::fputs(("WARNING: " + reason + "\n").c_str(), stderr); }

void set_up_gui_logging(std::string_view prefix) {
  auto dir = logging::user_log_dir();
  if (!dir) {
    warn_on_stderr(to_string(dir.error()));
    return;
  }
  auto guards = logging::setup_logging(*dir, prefix, /*system_dir=*/false);
  if (!guards) {
    warn_on_stderr(logging::to_string(guards.error()));
    return;
  }
  // Kept for the life of the process: the writers must outlive every line.
  (void)new logging::LoggingGuards(std::move(*guards));
  // gRPC's own records go to our log from now on, at the verbosity the
  // filter just installed asks for.
  zorv_pellux_grpc_support::install_grpc_log_bridge();
}

}  // namespace

void init_gui_logging(std::string_view prefix) {
  // Nothing may escape towards Node-API: a failure is told on standard error.
  try {
    set_up_gui_logging(prefix);
  } catch (const std::exception& e) {
    std::fputs("WARNING: Failed to set up logging: ", stderr);
    std::fputs(e.what(), stderr);
    std::fputs("\n", stderr);
  }
}

logging::Level script_log_level(std::string_view level) {
  if (level == "error") return logging::Level::Error;
  if (level == "warn") return logging::Level::Warn;
  if (level == "debug") return logging::Level::Debug;
  return logging::Level::Info;
}

void log_message(std::string_view level, std::string_view message) {
  logging::event(script_log_level(level), kLogTarget, message);
}

}  // namespace ovra_client_vpn_gui_native
