// Forwards gRPC's own log output into the process's log, under the target
// "grpc", so that PELLUX_LOG's directives and the library caps apply to it.
//
// What callers may rely on:
// - install_grpc_log_bridge() may be called any number of times from any
//   thread; the first call installs the bridge for the rest of the process.
//   Every unit that links gRPC calls it once logging is set up (the daemon
//   client does so when it connects).
// - gRPC's severities map to our levels: ERROR to error, INFO to info, DEBUG
//   to debug. gRPC is told to produce only what the installed filter lets
//   through for "grpc" (at least its errors), decided at that first call.
// - Each record becomes one event whose message is gRPC's text, with the
//   fields `file` and `line` of gRPC's own source.
// - hold_grpc_log_until_bridged(), for a program that starts gRPC before its
//   logging is set up: gRPC is told now what the filter that PELLUX_LOG gives
//   will let through for "grpc", and its records are kept (the first
//   kHeldGrpcRecords of them) until install_grpc_log_bridge() logs them, in
//   their order, ahead of any later record; the number of records beyond
//   those is logged as a warning then. Call it before gRPC starts, once.
#pragma once

#include <cstddef>

namespace zorv_pellux_grpc_support {

inline constexpr const char* kGrpcLogTarget = "grpc";

inline constexpr std::size_t kHeldGrpcRecords = 1000;

void hold_grpc_log_until_bridged();
void install_grpc_log_bridge();

}  // namespace zorv_pellux_grpc_support
