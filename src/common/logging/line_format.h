// The layout of one log line:
//
//   2025-03-04T05:06:07.089123Z  WARN main ThreadId(01) outer:inner: msg k=v span_k=v
//
// UTC time with microseconds, the level in five columns, the thread's name
// right-aligned to the longest name written so far (nothing for an unnamed
// thread), its number, the enclosing spans, with the verbose switch the source
// file and line, then the message and the fields (a field named "message" as
// its bare value), the spans' fields, and a line feed. No colour codes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/log/log.h"

namespace zorv_pellux_common::logging {

// The width of the thread-name column: the longest name written by this
// process so far. It only grows.
std::atomic<std::size_t>& process_thread_name_width();

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view padded_level(Level level);

struct LineContext {
  std::chrono::system_clock::time_point time;
  std::string_view thread_name;  // empty: unnamed
  std::uint64_t thread_number = 0;
};

// Appends the line for `event` to `out`. `name_width` is the shared column width.
void format_line(const Event& event, const LineContext& context, bool verbose,
                 std::atomic<std::size_t>& name_width, std::string& out);

}  // namespace zorv_pellux_common::logging
