#include "common/base/thread_start.h"

#include <cerrno>
#include <exception>
#include <memory>

#include "common/log/thread_name.h"

namespace zorv_pellux_common {
namespace {

// Linux keeps 16 bytes with the terminating NUL; macOS more, but the same
// name on both keeps what a debugger shows alike.
constexpr std::size_t kSystemNameBytes = 15;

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
