// Names and numbers of threads, as log lines show them, and per-thread state
// that stays safe to ask for while a thread ends.
//
// A thread carries the name it gives itself with set_thread_name; the
// process's main thread is "main" until it names itself otherwise. Threads are
// numbered from 1 in the order in which they first ask for their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv_pellux_common::logging {

// Longest thread name kept, in bytes; a longer one is cut at a character
// boundary. Fixed so that the name needs no destructor and can still be read
// by events logged while the thread ends.
inline constexpr std::size_t kMaxThreadNameBytes = 63;

// Names the calling thread for its log lines. Call it first thing in a thread
// body; the name cannot be taken back, only replaced.
void set_thread_name(std::string_view name);

// The calling thread's name: the one it set, "main" on the main thread, or
// empty for an unnamed thread.
std::string_view thread_name();

// The calling thread's number (1, 2, ...), fixed at its first call.
std::uint64_t thread_number();

// The calling thread's own T, or nullptr once the thread's thread-local
// objects have been destroyed. A thread can log after that: the main thread
// runs static destructors and exit handlers afterwards, and any thread runs
// the destructors of its other thread-local objects. Callers fall back to
// something that needs no per-thread state.
template <class T>
T* this_thread_state() {
  // Trivially destructible, so it can be read until the thread's storage goes.
  thread_local bool destroyed = false;
  struct Holder {
    T value{};
    ~Holder() { destroyed = true; }
  };
  if (destroyed) return nullptr;
  thread_local Holder holder;
  return &holder.value;
}

}  // namespace zorv_pellux_common::logging
