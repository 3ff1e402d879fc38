// Keeps gRPC's shared machinery running for the life of the process.
//
// Every method opens its own daemon connection and closes it when its body
// ends. gRPC starts its shared threads (the callback completion queue's
// pollers, the event engine's pool, timers) with the first channel that
// needs them and stops them with the last one, so a connection per call
// would start and stop about a dozen threads each time. One idle channel
// that lives as long as the process keeps them.
#pragma once

namespace zorv_pellux_grpc_support {

// Idempotent; safe from any thread.
void keep_grpc_running();

}  // namespace zorv_pellux_grpc_support
