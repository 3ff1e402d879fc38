#include "common/crash_reporter.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#include <fmt/format.h>

#include "common/base/fd_io.h"
#include "common/log/log.h"
#include "common/base/thread_start.h"
#include "common/logging/setup.h"
#include "common/metrics/record.h"
#include "common/runtime/runtime.h"
#include "common/sanitize.h"
#include "common/base/text.h"

namespace zorv_pellux_common::crash_reporter {

namespace {
constexpr std::string_view kTarget = "zorv_pellux_common::crash_reporter";
constexpr std::size_t kTelemetryLimit = 3500;
constexpr std::string_view kTruncatedMarker = "...[truncated]";
// How long a dying process waits for its crash line to reach the log file,
// and for the recorder to take the crash events.
constexpr auto kFlushTime = std::chrono::milliseconds(500);
constexpr auto kRecordTime = std::chrono::milliseconds(1000);

struct Hook {
  std::string_view component;
  metrics::MetricEvent event;
  std::shared_ptr<const Clock> clock;
};

// Replaced hooks are never freed: another thread may be reporting with one.
std::atomic<const Hook*> installed_hook{nullptr};

// Set while this thread reports; a fault inside a report ends the process.
thread_local bool reporting = false;

// ---- Backtraces ---------------------------------------------------------------

void ignore_error(void*, const char*, int) {}

backtrace_state* symbol_state() {
  static backtrace_state* state = backtrace_create_state(nullptr, /*threaded=*/1, ignore_error, nullptr);
  return state;
}

std::string demangled(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && out != nullptr) {
    std::string result(out);
    std::free(out);
    return result;
  }
  std::free(out);
  return text::utf8_lossy(name);
}

int collect_pc(void* data, std::uintptr_t pc) {
  if (pc == static_cast<std::uintptr_t>(-1)) return 1;  // end of the stack
  static_cast<std::vector<Frame>*>(data)->push_back(Frame{pc, {}});
  return 0;
}

int collect_name(void* data, std::uintptr_t, const char*, int, const char* function) {
  if (function != nullptr) static_cast<Frame*>(data)->names.push_back(demangled(function));
  return 0;
}

// The symbol table names the frame's own function with its full signature,
// where the debug information may only give its short name.
void collect_symbol(void* data, std::uintptr_t, const char* symname, std::uintptr_t, std::uintptr_t) {
  if (symname == nullptr) return;
  auto& names = static_cast<Frame*>(data)->names;
  if (names.empty()) {
    names.push_back(demangled(symname));
  } else {
    names.back() = demangled(symname);
  }
}

// ---- Reports --------------------------------------------------------------------

std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? "exception of type " + demangled(type->name()) : std::string("unknown exception");
  }
}

std::string panic_text(std::string_view where, const std::optional<std::string>& payload) {
  // The reporting frames stay at the top, as any crash machinery's do.
  return panic_description(where, payload) + "\n" + format_backtrace(capture_backtrace());
}

void record_crash(const Hook& hook, const std::string& text) {
  metrics::record(metrics::MetricEvent(hook.event));
  metrics::record(metrics::MetricEvent::ApplicationCrashLog(std::string(hook.component), telemetry_message(text)));
}

// Records from a helper thread and waits a bounded time: the panicking
// thread may itself hold the recorder's lock, and must not wait for it.
void record_crash_bounded(const Hook& hook, const std::string& text) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  auto recording = [shared, &hook, text] {
    // Part of the report: a fault while recording must not start another.
    reporting = true;
    record_crash(hook, text);
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->done_cv.notify_all();
  };
  // No thread to spare: the events are dropped.
  if (!start_thread("crash-record", std::move(recording), {.detached = true})) return;
  std::unique_lock lock(shared->mutex);
  wait_until(shared->done_cv, lock, *hook.clock, hook.clock->now() + kRecordTime, [&] { return shared->done; });
}

// Set once a dying process has waited for its log lines: the abort that
// follows need not wait again.
std::atomic<bool> lines_flushed_for_crash{false};

void log_panic(const Hook& hook, const std::string& text) {
  logging::error(kTarget, "PANIC in " + std::string(hook.component), logging::field("message", text));
}

// The last line of a dying process: it takes the room the log queue keeps for it.
void log_fatal_panic(const Hook& hook, const std::string& text) {
  logging::crash_report(kTarget, "PANIC in " + std::string(hook.component), logging::field("message", text));
}

[[noreturn]] void die(std::string_view where, const std::optional<std::string>& payload) {
  if (reporting) std::abort();
  reporting = true;
  const std::string text = panic_text(where, payload);
  if (const Hook* hook = installed_hook.load(std::memory_order_acquire)) {
    log_fatal_panic(*hook, text);
    record_crash_bounded(*hook, text);
    logging::flush_for(kFlushTime);
    lines_flushed_for_crash.store(true);
  } else {
    // The process ends next: a failed write has nowhere left to be reported.
    (void)write_all(STDERR_FILENO, "thread panicked: " + text);
  }
  std::abort();
}

// ---- Fatal signals ------------------------------------------------------------

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction previous_actions[std::size(kFatalSignals)];

// Gives the log writer the crash bound to write what was logged before the
// fault, then hands the signal on to what handled it before (by default, the
// end of the process). Only async-signal-safe calls.
//
// Every thread that faults waits so, also while another one's wait is under
// way: handing its signal on at once would end the process before the first
// crash's lines are written. The process still ends within the bound of the
// first crash, whose thread ends it when its own wait is over. Once a wait
// is over, later faults go on at once.
void on_fatal_signal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (!lines_flushed_for_crash.load()) {
    logging::flush_for_in_signal_handler(kFlushTime);
    lines_flushed_for_crash.store(true);
  }
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] == signal) ::sigaction(signal, &previous_actions[i], nullptr);
  }
  // A fault raised by the processor comes again when the handler returns;
  // one sent (abort, kill) is sent again, and arrives once the handler is done.
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
  errno = saved_errno;
}

void on_terminate() noexcept {
  std::optional<std::string> payload;
  if (std::exception_ptr error = std::current_exception()) {
    payload = "uncaught exception: " + exception_text(error);
  } else {
    payload = "terminate called without an active exception";
  }
  die("<unknown location>", payload);
}

}  // namespace

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

std::string panic_description(std::string_view where, const std::optional<std::string>& payload) {
  std::string out = "panicked at " + std::string(where);
  if (payload) out += ":\n" + *payload;
  return out;
}

[[gnu::noinline]] std::vector<Frame> capture_backtrace() {
  std::vector<Frame> frames;
  backtrace_state* state = symbol_state();
  if (state == nullptr) return frames;
  // skip=1: this function's own frame.
  backtrace_simple(state, 1, collect_pc, ignore_error, &frames);
  for (Frame& frame : frames) {
    backtrace_pcinfo(state, frame.address, collect_name, ignore_error, &frame);
    backtrace_syminfo(state, frame.address, collect_symbol, ignore_error, &frame);
  }
  return frames;
}

std::string format_backtrace(std::span<const Frame> frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (f.names.empty()) {
      out += fmt::format("  {:>3}: {:#x} - <unknown>\n", i, f.address);
      continue;
    }
    for (const std::string& name : f.names) out += fmt::format("  {:>3}: {:#x} - {}\n", i, f.address, name);
  }
  return out;
}

std::string telemetry_message(std::string_view panic_text) {
  std::string text = sanitize::sanitize_for_telemetry(panic_text);
  if (text.size() <= kTelemetryLimit) return text;
  std::size_t n = kTelemetryLimit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  text += kTruncatedMarker;
  return text;
}

void install_panic_hook(std::string_view component, metrics::MetricEvent event, std::shared_ptr<const Clock> clock) {
  symbol_state();  // set up symbol resolution now, not in the middle of a crash
  installed_hook.store(new Hook{component, std::move(event), std::move(clock)}, std::memory_order_release);
  std::set_terminate(on_terminate);
  runtime::set_task_failure_reporter([](std::exception_ptr error, const std::source_location& where) noexcept {
    return report_task_exception(std::move(error), where);
  });
}

void flush_log_on_fatal_signals() {
  // A stack overflow leaves the handler no room on the thread's own stack.
  // Threads started through start_thread have a stack of their own already.
  (void)ensure_alternate_signal_stack();
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A fault inside the handler ends the process at once rather than
    // starting a second wait on the same thread.
    sigemptyset(&action.sa_mask);
    for (const int fatal : kFatalSignals) sigaddset(&action.sa_mask, fatal);
    struct sigaction previous {};
    if (::sigaction(kFatalSignals[i], &action, &previous) != 0) continue;
    // Installed twice: the first installation's saved action stays the one to hand on to.
    if (previous.sa_sigaction != on_fatal_signal || (previous.sa_flags & SA_SIGINFO) == 0) {
      previous_actions[i] = previous;
    }
  }
}

[[noreturn]] void panic(std::string_view message, std::source_location where) {
  die(location_text(where), std::string(message));
}

bool report_task_exception(std::exception_ptr error, std::source_location where) noexcept {
  const Hook* hook = installed_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return false;
  if (reporting) std::abort();
  reporting = true;
  const std::string text = panic_text(location_text(where), "uncaught exception in task: " + exception_text(error));
  log_panic(*hook, text);
  record_crash(*hook, text);
  reporting = false;
  return true;
}

}  // namespace zorv_pellux_common::crash_reporter
