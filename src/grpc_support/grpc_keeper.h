// Keeps gRPC's shared machinery running for the life of the process, for
// programs whose clients open a channel per call (the GUI add-on opens a
// daemon connection per method and closes it when the method's body ends).
//
// gRPC starts its shared threads (the callback completion queue's pollers,
// the event engine's pool, timers) with the first channel that needs them
// and stops them with the last one, so a connection per call would start and
// stop about a dozen threads each time. One idle channel that lives as long
// as the process keeps them: the add-on's calls take about half the time
// with it (bench/gui_native). The daemon client does not call it itself;
// whether gRPC's threads stay for the whole process is the program's choice.
#pragma once

namespace zorv_pellux_grpc_support {

// Idempotent; safe from any thread.
void keep_grpc_running();

}  // namespace zorv_pellux_grpc_support
