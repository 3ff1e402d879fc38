// Crash reporting: what a process of the system does with an unrecoverable
// fault on one of its threads (a "panic").
//
// install_panic_hook makes every panic of the process report itself: one
// error event "PANIC in <component>" whose `message` field holds the panic
// text (where it happened, the failure text, and a backtrace with demangled
// names), the crash counter given at installation, and an "application_crash"
// event with a sanitised copy of the text cut to 3500 bytes. Panics are:
// - panic(), for broken invariants; it reports and then aborts the process;
// - an exception that nothing catches (std::terminate), reported the same way;
// - an exception escaping a task of the runtime, reported through
//   report_task_exception (installed as the runtime's task failure reporter)
//   without ending the process (the task's caller gets the error).
// Before the process ends, the log writer gets a short bounded time to write
// every line logged before, however busy other threads keep it; the panic's
// own line never finds the log queue full (room is kept for it). A fault
// during a report (on the reporting thread, or on the helper thread that
// records the crash events) aborts at once.
//
// Fatal signals (a memory fault, abort) belong to whoever owns the process:
// install_panic_hook leaves them alone, since the GUI module's host has its
// own handlers. A program of ours calls flush_log_on_fatal_signals as well.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/metrics/catalogue.h"

namespace zorv_pellux_common::crash_reporter {

// Installs the hook ("gui"/ApplicationCrashDetectedGui in the GUI module,
// "agent"/ApplicationCrashDetectedAgent in the agent) and the terminate
// handler. `component` must live for the whole process. A second call
// replaces the first hook.
// The bounded wait for the crash's metric events passes on `clock`.
void install_panic_hook(std::string_view component, metrics::MetricEvent event, std::shared_ptr<const Clock> clock);

// For a process of our own: on a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT), the log writer gets the same bounded time to write what
// was logged before; the signal then goes on to the handler it had before
// (the default one ends the process as it would have). A thread that faults
// while another one waits so waits too, rather than end the process first. A
// fault on the log writer's own thread does not wait. The handler runs on an
// alternate signal stack, so a stack overflow is handled too: the calling
// thread (a program's main thread) gets one here for good, threads started
// through start_thread have their own.
void flush_log_on_fatal_signals();

// Reports `message` as a panic at `where` and aborts the process. Without an
// installed hook the panic text goes to standard error instead.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Reports an exception that escaped a task caught at `where`, as a panic that
// does not end the process. False when no hook is installed (nothing was
// reported).
bool report_task_exception(std::exception_ptr error, std::source_location where) noexcept;

// ---- The pieces of a report, for tests -------------------------------------

// "panicked at <file>:<line>:<column>" (or "panicked at <where>"), then, when
// there is a payload text, ":" + line break + the text.
std::string panic_description(std::string_view where, const std::optional<std::string>& payload);
std::string location_text(const std::source_location& where);

// One stack frame: its instruction address and the names of its symbols,
// innermost inlined call first (none when nothing is known).
struct Frame {
  std::uintptr_t address = 0;
  std::vector<std::string> names;
};

// The calling thread's stack, innermost first, starting at the caller of
// capture_backtrace.
std::vector<Frame> capture_backtrace();

// "  <i, width 3>: 0x<hex> - <name>\n" per name, " - <unknown>" for a frame
// without one.
std::string format_backtrace(std::span<const Frame> frames);

// The sanitised panic text, cut to 3500 bytes at a character boundary and
// marked "...[truncated]" when longer.
std::string telemetry_message(std::string_view panic_text);

}  // namespace zorv_pellux_common::crash_reporter
