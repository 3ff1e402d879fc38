#include "common/base/thread_start.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>

#include "common/log/thread_name.h"

namespace zorv_pellux_common {
namespace {

// Linux keeps 16 bytes with the terminating NUL; macOS more, but the same
// name on both keeps what a debugger shows alike.
constexpr std::size_t kSystemNameBytes = 15;

// Room for a fatal-signal handler that waits for the log writer, beside the
// largest signal frame the processor needs (SIGSTKSZ, a run-time value on
// newer systems).
constexpr std::size_t kLeastSignalStackBytes = 64 * 1024;

// An alternate signal stack this code made, with the inaccessible page
// below it; empty when none was made.
struct SignalStack {
  void* mapping = nullptr;
  std::size_t mapping_bytes = 0;
};

bool has_alternate_signal_stack() noexcept {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

// Gives the calling thread a new alternate signal stack, unless it has one.
SignalStack install_signal_stack() noexcept {
  if (has_alternate_signal_stack()) return {};
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t usable = std::max<std::size_t>(kLeastSignalStackBytes, SIGSTKSZ);
  usable = (usable + page - 1) / page * page;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_NORESERVE
  flags |= MAP_NORESERVE;
#endif
  void* mapping = ::mmap(nullptr, page + usable, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (mapping == MAP_FAILED) return {};
  // A handler that overruns the stack faults on the lowest page instead of
  // writing over whatever lies below it.
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = usable;
  if (::mprotect(mapping, page, PROT_NONE) != 0 || ::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, page + usable);
    return {};
  }
  return SignalStack{mapping, page + usable};
}

// Takes the stack from the thread, if it is still the thread's, and frees it.
void remove_signal_stack(const SignalStack& made) noexcept {
  if (made.mapping == nullptr) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return;
  if (current.ss_sp == static_cast<char*>(made.mapping) + page && (current.ss_flags & SS_DISABLE) == 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (::sigaltstack(&off, nullptr) != 0) return;  // still in use: kept
  }
  ::munmap(made.mapping, made.mapping_bytes);
}

// The started thread's alternate signal stack, for as long as its body runs.
class ThreadSignalStack {
 public:
  ThreadSignalStack() noexcept : made_(install_signal_stack()) {}
  ~ThreadSignalStack() { remove_signal_stack(made_); }
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  SignalStack made_;
};

struct StartBlock {
  std::string name;
  std::function<void()> body;
};

void name_this_thread(const std::string& name) {
  logging::set_thread_name(name);
  const std::string system_name = system_thread_name(name);
#if defined(__APPLE__)
  pthread_setname_np(system_name.c_str());
#else
  pthread_setname_np(pthread_self(), system_name.c_str());
#endif
}

// Called by the C library: nothing may leave it by an exception, and one
// escaping the body ends the process as it would from a std::thread.
extern "C" void* run_started_thread(void* arg) noexcept {
  const ThreadSignalStack signal_stack;
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  name_this_thread(block->name);
  std::function<void()> body = std::move(block->body);
  block.reset();
  body();
  return nullptr;
}

}  // namespace

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable_) std::terminate();
    handle_ = std::exchange(other.handle_, {});
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) std::terminate();
}

void Thread::join() {
  if (!joinable_) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) return;
  pthread_detach(handle_);
  joinable_ = false;
}

bool ensure_alternate_signal_stack() noexcept {
  // Made for good: the thread (often the main one) keeps it to its end.
  return install_signal_stack().mapping != nullptr || has_alternate_signal_stack();
}

std::string system_thread_name(std::string_view name) {
  std::size_t size = name.size();
  if (size > kSystemNameBytes) {
    size = kSystemNameBytes;
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  }
  return std::string(name.substr(0, size));
}

std::expected<Thread, IoError> start_named_thread(std::string name, std::function<void()> body,
                                                  ThreadOptions options) noexcept {
  StartBlock* block = new (std::nothrow) StartBlock;
  if (block == nullptr) return std::unexpected(IoError::from_errno(ENOMEM));
  block->name = std::move(name);
  block->body = std::move(body);

  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) {
    delete block;
    return std::unexpected(IoError::from_errno(rc));
  }
  int rc = 0;
  if (options.detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0 && options.stack_size != 0) rc = pthread_attr_setstacksize(&attr, options.stack_size);
  pthread_t handle{};
  if (rc == 0) rc = pthread_create(&handle, &attr, run_started_thread, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    return std::unexpected(IoError::from_errno(rc));
  }
  Thread thread;
  if (!options.detached) {
    thread.handle_ = handle;
    thread.joinable_ = true;
  }
  return thread;
}

}  // namespace zorv_pellux_common
