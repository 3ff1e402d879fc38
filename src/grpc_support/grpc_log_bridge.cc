#include "grpc_support/grpc_log_bridge.h"

#include <grpc/support/log.h>

#include <mutex>
#include <string_view>

#include "common/base/log_event.h"

namespace zorv_pellux_grpc_support {
namespace {

namespace logging = zorv_pellux_common::logging;

logging::Level level_of(gpr_log_severity severity) {
  switch (severity) {
    case GPR_LOG_SEVERITY_ERROR:
      return logging::Level::Error;
    case GPR_LOG_SEVERITY_INFO:
      return logging::Level::Info;
    case GPR_LOG_SEVERITY_DEBUG:
      break;
  }
  return logging::Level::Debug;
}

void forward(gpr_log_func_args* args) {
  const std::string_view message = args->message != nullptr ? args->message : "";
  const std::string_view file = args->file != nullptr ? args->file : "";
  logging::event(level_of(args->severity), kGrpcLogTarget, message, logging::field("file", file),
                 logging::field("line", args->line));
}

// The least severe records the filter lets through for gRPC; its errors at
// least, which is gRPC's own default.
gpr_log_severity verbosity_for_filter() {
  if (logging::enabled(logging::Level::Debug, kGrpcLogTarget)) return GPR_LOG_SEVERITY_DEBUG;
  if (logging::enabled(logging::Level::Info, kGrpcLogTarget)) return GPR_LOG_SEVERITY_INFO;
  return GPR_LOG_SEVERITY_ERROR;
}

}  // namespace

void install_grpc_log_bridge() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_verbosity(verbosity_for_filter());
    gpr_set_log_function(&forward);
  });
}

}  // namespace zorv_pellux_grpc_support
