// Starting a thread: the one way the product does it.
//
// Every thread carries one name twice, for its log lines
// (logging::set_thread_name) and for debuggers and `ps -L` (the system's
// thread name, which keeps the first 15 bytes), set before its body runs. A
// start that fails (no memory, the process's thread limit) is reported, never
// thrown: each caller decides what it does without the thread.
//
// Every started thread also has an alternate signal stack while its body
// runs (unless something gave it one before), so that a handler of a fatal
// signal installed with SA_ONSTACK still runs after the thread has overflowed
// its own stack. A thread for which that memory cannot be had starts without.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/io_error.h"

namespace zorv_pellux_common {

struct ThreadOptions {
  // Detached: nobody joins it, and the returned handle is empty.
  bool detached = false;
  // Bytes of stack; 0 keeps the system's default. A thread that only waits
  // (a child reaper) asks for little, so that many of them cost little.
  std::size_t stack_size = 0;
};

// A started thread, as std::thread: join() it or detach() it before the
// handle goes; a handle still joinable when destroyed ends the process.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, {})), joinable_(std::exchange(other.joinable_, false)) {}
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool joinable() const { return joinable_; }
  // Waits for the thread's body to return. Never call it on a thread that
  // may be blocked for good.
  void join();
  void detach();

 private:
  friend std::expected<Thread, IoError> start_named_thread(std::string name, std::function<void()> body,
                                                           ThreadOptions options) noexcept;
  pthread_t handle_{};
  bool joinable_ = false;
};

// Gives the calling thread an alternate signal stack for the rest of its
// life, unless it already has one (a thread of ours, or one a sanitizer
// equipped). For threads not started here, such as the main thread; the
// stack is never freed. False when there is none and none could be made.
bool ensure_alternate_signal_stack() noexcept;

// The system's name for a thread named `name`: its first 15 bytes, cut back
// to a whole UTF-8 character.
std::string system_thread_name(std::string_view name);

// Starts `body` on a new thread named `name`. An exception escaping `body`
// ends the process, as with std::thread.
[[nodiscard]] std::expected<Thread, IoError> start_named_thread(std::string name, std::function<void()> body,
                                                                ThreadOptions options) noexcept;

template <class Body>
[[nodiscard]] std::expected<Thread, IoError> start_thread(std::string_view name, Body&& body,
                                                        ThreadOptions options = {}) noexcept {
  std::string owned_name;
  std::function<void()> owned_body;
  try {
    owned_name.assign(name);
    owned_body = std::function<void()>(std::forward<Body>(body));
  } catch (...) {
    return std::unexpected(IoError::from_errno(ENOMEM));
  }
  return start_named_thread(std::move(owned_name), std::move(owned_body), options);
}

}  // namespace zorv_pellux_common
