#include "grpc_support/grpc_log_bridge.h"

#include <grpc/support/log.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.h"
#include "common/logging/filter.h"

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

// The least severe records `enabled` lets through for gRPC; its errors at
// least, which is gRPC's own default.
template <class Enabled>
gpr_log_severity verbosity_for(const Enabled& enabled) {
  if (enabled(logging::Level::Debug)) return GPR_LOG_SEVERITY_DEBUG;
  if (enabled(logging::Level::Info)) return GPR_LOG_SEVERITY_INFO;
  return GPR_LOG_SEVERITY_ERROR;
}

struct HeldRecord {
  logging::Level level;
  std::string message;
  std::string file;
  int line;
};

// gRPC's records before the bridge; `bridged` once they have been logged.
struct Held {
  std::mutex mu;
  std::vector<HeldRecord> records;
  std::uint64_t dropped = 0;
  bool bridged = false;
};

Held& held() {
  static auto* h = new Held();  // gRPC's threads may log during static destruction
  return *h;
}

// Called on gRPC's threads: nothing may escape it.
void hold(gpr_log_func_args* args) noexcept {
  Held& h = held();
  std::lock_guard lock(h.mu);
  if (h.bridged) {
    // Swapped for forward() meanwhile: the held records are logged already.
    forward(args);
    return;
  }
  if (h.records.size() >= kHeldGrpcRecords) {
    ++h.dropped;
    return;
  }
  try {
    h.records.push_back(HeldRecord{level_of(args->severity), args->message != nullptr ? args->message : "",
                                   args->file != nullptr ? args->file : "", args->line});
  } catch (...) {
    ++h.dropped;  // no memory for it
  }
}

}  // namespace

void hold_grpc_log_until_bridged() {
  // The filter the logging set-up will install; its notices are the set-up's.
  std::vector<std::string> rejected;
  const auto filter = logging::Filter::parse(logging::settings_from_env().filter_text, &rejected);
  gpr_set_log_verbosity(verbosity_for([&](logging::Level level) { return filter.enabled(level, kGrpcLogTarget); }));
  gpr_set_log_function(&hold);
}

void install_grpc_log_bridge() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_verbosity(verbosity_for([](logging::Level level) { return logging::enabled(level, kGrpcLogTarget); }));
    Held& h = held();
    std::lock_guard lock(h.mu);
    gpr_set_log_function(&forward);
    for (const auto& r : h.records) {
      logging::event(r.level, kGrpcLogTarget, r.message, logging::field("file", r.file), logging::field("line", r.line));
    }
    if (h.dropped > 0) {
      logging::warn(kGrpcLogTarget, "gRPC log records dropped before logging was set up",
                    logging::field("dropped", h.dropped));
    }
    h.records.clear();
    h.records.shrink_to_fit();
    h.bridged = true;
  });
}

}  // namespace zorv_pellux_grpc_support
