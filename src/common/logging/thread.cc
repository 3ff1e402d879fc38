/*
 * Keeps each thread's log name and number in thread-local storage, filled lazily on first ask,
 * with numbers drawn from one process-wide counter.
 */
#include "common/logging/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace zorv_pellux_common::logging {
namespace {

std::atomic<std::uint64_t> g_next_number{1};

struct ThreadIdentity {
  // Set once the name is settled, either by set_thread_name or by the first thread_name call.
  bool named = false;
  std::string name;
  std::uint64_t number = 0;
};

thread_local ThreadIdentity t_identity;

// The main thread's kernel thread id equals the process id.
bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

void set_thread_name(std::string_view name) {
  t_identity.name.assign(name);
  t_identity.named = true;
}

std::string_view thread_name() {
  if (!t_identity.named) {
    // Decided once per thread: the main thread stays the main thread.
    t_identity.named = true;
    if (is_main_thread()) t_identity.name = "main";
  }
  return t_identity.name;
}

std::uint64_t thread_number() {
  // Zero means unassigned, which is why the counter starts at 1; relaxed order suffices because
  // only uniqueness matters.
  if (t_identity.number == 0) t_identity.number = g_next_number.fetch_add(1, std::memory_order_relaxed);
  return t_identity.number;
}

}  // namespace zorv_pellux_common::logging
