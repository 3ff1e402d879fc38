// Names and numbers of threads, as log lines show them.
//
// A thread carries the name it gives itself with set_thread_name; the
// process's main thread is "main" until it names itself otherwise. Threads are
// numbered from 1 in the order in which they first ask for their number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv_pellux_common::logging {

// Names the calling thread for its log lines. Call it first thing in a thread
// body; the name cannot be taken back, only replaced.
void set_thread_name(std::string_view name);

// The calling thread's name: the one it set, "main" on the main thread, or
// empty for an unnamed thread.
std::string_view thread_name();

// The calling thread's number (1, 2, ...), fixed at its first call.
std::uint64_t thread_number();

}  // namespace zorv_pellux_common::logging
