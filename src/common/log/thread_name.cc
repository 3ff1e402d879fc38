#include "common/log/thread_name.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zorv_pellux_common::logging {
namespace {

std::atomic<std::uint64_t> g_next_number{1};

// Trivially destructible on purpose: events logged while the thread ends
// still read it (see this_thread_state).
struct ThreadIdentity {
  bool named = false;
  std::uint8_t name_size = 0;
  char name[kMaxThreadNameBytes];
  std::uint64_t number = 0;
};

thread_local ThreadIdentity t_identity;

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void store_name(std::string_view name) {
  std::size_t size = name.size();
  if (size > kMaxThreadNameBytes) {
    size = kMaxThreadNameBytes;
    // Back to the first byte of the character that would be cut.
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  }
  std::memcpy(t_identity.name, name.data(), size);
  t_identity.name_size = static_cast<std::uint8_t>(size);
  t_identity.named = true;
}

}  // namespace

void set_thread_name(std::string_view name) { store_name(name); }

std::string_view thread_name() {
  if (!t_identity.named) {
    // Decided once per thread: the main thread stays the main thread.
    store_name(is_main_thread() ? "main" : "");
  }
  return {t_identity.name, t_identity.name_size};
}

std::uint64_t thread_number() {
  if (t_identity.number == 0) t_identity.number = g_next_number.fetch_add(1, std::memory_order_relaxed);
  return t_identity.number;
}

}  // namespace zorv_pellux_common::logging
