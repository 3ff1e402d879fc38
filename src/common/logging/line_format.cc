#include "common/logging/line_format.h"

#include <ctime>

#include <fmt/format.h>

namespace zorv_pellux_common::logging {
namespace {

void append_time(std::chrono::system_clock::time_point time, std::string& out) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  // Lines of one thread mostly fall in the same second: reuse its text.
  thread_local std::int64_t cached_second = INT64_MIN;
  thread_local char cached_text[32];
  thread_local std::size_t cached_size = 0;
  if (seconds != cached_second) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const auto end = fmt::format_to_n(cached_text, sizeof cached_text, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.",
                                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                      tm.tm_sec);
    cached_size = end.size;
    cached_second = seconds;
  }
  out.append(cached_text, cached_size);
  char digits[6];
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(digits, 6);
  out.append("Z ");
}

void append_fields(std::span<const Field> fields, bool& first, std::string& out) {
  for (const auto& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    if (f.name != "message") {
      out.append(f.name);
      out.push_back('=');
    }
    out.append(f.value);
  }
}

}  // namespace

std::atomic<std::size_t>& process_thread_name_width() {
  static std::atomic<std::size_t> width{0};
  return width;
}

std::string_view padded_level(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

void format_line(const Event& event, const LineContext& context, bool verbose,
                 std::atomic<std::size_t>& name_width, std::string& out) {
  append_time(context.time, out);
  out.append(padded_level(event.level));
  out.push_back(' ');

  if (!context.thread_name.empty()) {
    std::size_t width = name_width.load(std::memory_order_relaxed);
    while (context.thread_name.size() > width &&
           !name_width.compare_exchange_weak(width, context.thread_name.size(), std::memory_order_relaxed)) {
    }
    if (context.thread_name.size() > width) width = context.thread_name.size();
    out.append(width - context.thread_name.size(), ' ');
    out.append(context.thread_name);
    out.push_back(' ');
  }

  out.append("ThreadId(");
  if (context.thread_number < 10) out.push_back('0');
  const fmt::format_int number(context.thread_number);
  out.append(number.data(), number.size());
  out.append(") ");

  for (const SpanRecord* span : event.spans) {
    out.append(span->name);
    out.push_back(':');
  }
  if (!event.spans.empty()) out.push_back(' ');

  if (verbose) {
    fmt::format_to(std::back_inserter(out), "{}:{}: ", event.location.file_name(), event.location.line());
  }

  bool first = true;
  if (!event.message.empty()) {
    out.append(event.message);
    first = false;
  }
  append_fields(event.fields, first, out);
  for (const SpanRecord* span : event.spans) {
    if (span->fields.empty()) continue;
    out.push_back(' ');
    bool span_first = true;
    append_fields(span->fields, span_first, out);
  }
  out.push_back('\n');
}

}  // namespace zorv_pellux_common::logging
