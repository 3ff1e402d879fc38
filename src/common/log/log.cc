#include "common/log/log.h"

#include <array>
#include <vector>

namespace zorv_pellux_common::logging {
namespace {

std::atomic<EventSink*> g_installed{nullptr};
std::atomic<EventSink*> g_override{nullptr};

// The innermost span of the thread; each span links to the one it was entered
// in. A plain pointer, with no destructor, so that events logged while the
// thread ends (after its thread-local objects are destroyed) still read it.
thread_local const Span* t_innermost = nullptr;

// Spans a thread is seldom deeper in; deeper ones take a heap list.
constexpr std::size_t kUsualSpanDepth = 16;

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
  return g_installed.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

bool sink_installed() { return g_installed.load(std::memory_order_acquire) != nullptr; }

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
              std::span<const Field> fields, bool crash_report) {
  std::size_t depth = 0;
  for (const Span* s = t_innermost; s != nullptr; s = s->outer_) ++depth;
  std::array<const SpanRecord*, kUsualSpanDepth> usual;
  std::vector<const SpanRecord*> deep;
  std::span<const SpanRecord*> spans(usual.data(), depth);
  if (depth > usual.size()) {
    deep.resize(depth);
    spans = deep;
  }
  // Outermost first.
  std::size_t i = depth;
  for (const Span* s = t_innermost; s != nullptr; s = s->outer_) spans[--i] = &s->record_;
  sink->write(Event{level, target, message.text, fields, spans, message.location, crash_report});
}

}  // namespace detail

void Span::enter() {
  outer_ = t_innermost;
  t_innermost = this;
}

Span::~Span() {
  if (t_innermost == this) t_innermost = outer_;
}

}  // namespace zorv_pellux_common::logging
