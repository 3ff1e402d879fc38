/*
 * Routes events to a sink and keeps each thread's stack of entered spans. An override, when one is
 * set, takes precedence over the installed sink, and both enabled() and dispatch callers get their
 * sink from current_sink(). Each event dispatched carries the calling thread's span stack as it
 * stands at that moment.
 */
#include "common/logging/event.h"

#include <vector>

namespace zorv_pellux_common::logging {
namespace {

std::atomic<EventSink*> g_installed{nullptr};
std::atomic<EventSink*> g_override{nullptr};

thread_local std::vector<const SpanRecord*> t_spans;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

bool install_sink(EventSink* sink) {
  EventSink* expected = nullptr;
  // Succeeds only while no sink is installed, so a second call returns false and leaves the first
  // sink in place.
  return g_installed.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

bool sink_installed() { return g_installed.load(std::memory_order_acquire) != nullptr; }

// Guards nest: each keeps the override it replaced and puts it back when it ends, so guards must
// end in reverse order.
SinkOverride::SinkOverride(EventSink* sink)
    : previous_(g_override.exchange(sink, std::memory_order_acq_rel)) {}

SinkOverride::~SinkOverride() { g_override.store(previous_, std::memory_order_release); }

std::string debug_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

bool enabled(Level level, std::string_view target) {
  EventSink* sink = detail::current_sink();
  return sink != nullptr && sink->enabled(level, target);
}

namespace detail {

EventSink* current_sink() {
  if (EventSink* o = g_override.load(std::memory_order_acquire)) return o;
  return g_installed.load(std::memory_order_acquire);
}

void dispatch(EventSink* sink, Level level, std::string_view target, const Message& message,
              std::span<const Field> fields) {
  sink->write(Event{level, target, message.text, fields, t_spans, message.location});
}

}  // namespace detail

void Span::enter() { t_spans.push_back(&record_); }

Span::~Span() {
  // Pops only when this span's record is on top, so a span that was never entered leaves the stack
  // untouched.
  if (!t_spans.empty() && t_spans.back() == &record_) t_spans.pop_back();
}

}  // namespace zorv_pellux_common::logging
