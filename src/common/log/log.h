// The event API every module logs through.
//
// An event has a level, a target (the emitting module's path, such as
// "zorv_pellux_common::path_security"), a message and named fields. Fields are
// recorded in display form (the text itself) or debug form (texts quoted and
// escaped). Events go to the one installed sink; while none is installed they
// are dropped. The sink's filter is asked before any field is rendered, so a
// filtered-out event costs a virtual call and nothing more.
//
//   logging::warn(kTarget, "Log cleanup: cannot stat file, skipping",
//                 logging::field("file", name), logging::field("error", err));
#pragma once

#include <atomic>
#include <concepts>
#include <exception>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zorv_pellux_common::logging {

// Increasing verbosity: a filter at Info lets Error, Warn and Info through.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// One rendered field.
struct Field {
  std::string_view name;
  std::string value;
};

// A span the emitting thread is inside of, with its rendered fields.
struct SpanRecord {
  std::string name;
  std::vector<Field> fields;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  // Enclosing spans of the emitting thread, outermost first.
  std::span<const SpanRecord* const> spans;
  std::source_location location;
  // The report of a crash: the last line of a dying process, which may use
  // room kept back for it rather than be dropped from a full queue.
  bool crash_report = false;
};

// Receives events. Both calls may come from any thread at any time.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

// Installs the process-wide sink. The first installation wins and stays for the
// life of the process; a later call returns false and changes nothing.
bool install_sink(EventSink* sink);
bool sink_installed();

// For tests: routes events to `sink` instead of the installed one until the
// returned guard is dropped. The sink must outlive every event sent while the
// guard lives.
class SinkOverride {
 public:
  explicit SinkOverride(EventSink* sink);
  ~SinkOverride();
  SinkOverride(const SinkOverride&) = delete;
  SinkOverride& operator=(const SinkOverride&) = delete;

 private:
  EventSink* previous_;
};

// ---- Rendering of field values -------------------------------------------

// Debug form of a text: double quotes, with \" \\ \n \r \t \0 and \u{..} escapes
// for other control characters.
std::string debug_quote(std::string_view s);

template <class T>
concept StringLike = std::convertible_to<const T&, std::string_view>;

// A type opts into display rendering with an ADL-visible `to_string(const T&)`
// or a fmt formatter, and into debug rendering with `debug_string(const T&)`.
template <class T>
concept HasToString = requires(const T& v) {
  { to_string(v) } -> std::convertible_to<std::string>;
};
template <class T>
concept HasDebugString = requires(const T& v) {
  { debug_string(v) } -> std::convertible_to<std::string>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Integers fmt prints as numbers (char prints as a character): written
// without going through a format string.
template <class T>
concept PlainInteger = std::same_as<T, short> || std::same_as<T, unsigned short> || std::same_as<T, int> ||
                       std::same_as<T, unsigned> || std::same_as<T, long> || std::same_as<T, unsigned long> ||
                       std::same_as<T, long long> || std::same_as<T, unsigned long long>;

template <class T>
std::string render_display(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (PlainInteger<T>) {
    const fmt::format_int text(v);
    return std::string(text.data(), text.size());
  } else if constexpr (StringLike<T>) {
    return std::string(std::string_view(v));
  } else if constexpr (HasToString<T>) {
    return to_string(v);
  } else {
    return fmt::format("{}", v);
  }
}

template <class T>
std::string render_debug(const T& v) {
  if constexpr (StringLike<T>) {
    return debug_quote(std::string_view(v));
  } else if constexpr (HasDebugString<T>) {
    return debug_string(v);
  } else if constexpr (IsOptional<T>::value) {
    return v ? "Some(" + render_debug(*v) + ")" : std::string("None");
  } else {
    return render_display(v);
  }
}

template <class T>
struct DisplayField {
  std::string_view name;
  const T& value;
  Field render() const { return {name, render_display(value)}; }
};

template <class T>
struct DebugField {
  std::string_view name;
  const T& value;
  Field render() const { return {name, render_debug(value)}; }
};

// A field in display form.
template <class T>
DisplayField<T> field(std::string_view name, const T& value) {
  return {name, value};
}

// A field in debug form.
template <class T>
DebugField<T> debug_field(std::string_view name, const T& value) {
  return {name, value};
}

// The message text, with the place it was written (for the verbose layout).
struct Message {
  std::string_view text;
  std::source_location location;

  template <class S>
    requires StringLike<S>
  Message(const S& s, std::source_location where = std::source_location::current())
      : text(s), location(where) {}
};

namespace detail {
EventSink* current_sink();
void dispatch(EventSink* sink, Level level, std::string_view target, const Message& message,
              std::span<const Field> fields, bool crash_report = false);

// Logging never throws at its caller: an event whose fields cannot be
// rendered (memory has run out) is lost.
template <class... Fs>
void emit(Level level, std::string_view target, const Message& message, bool crash_report, const Fs&... fields) {
  EventSink* sink = current_sink();
  if (sink == nullptr || !sink->enabled(level, target)) return;
  try {
    if constexpr (sizeof...(Fs) == 0) {
      dispatch(sink, level, target, message, {}, crash_report);
    } else {
      const Field rendered[] = {fields.render()...};
      dispatch(sink, level, target, message, rendered, crash_report);
    }
  } catch (const std::exception&) {
  }
}
}  // namespace detail

// True when an event of this level and target would be written anywhere.
bool enabled(Level level, std::string_view target);

template <class... Fs>
void event(Level level, std::string_view target, const Message& message, const Fs&... fields) {
  detail::emit(level, target, message, false, fields...);
}

// An error event that reports the crash of the process (see Event::crash_report).
template <class... Fs>
void crash_report(std::string_view target, const Message& message, const Fs&... fields) {
  detail::emit(Level::Error, target, message, true, fields...);
}

template <class... Fs>
void error(std::string_view target, const Message& m, const Fs&... f) { event(Level::Error, target, m, f...); }
template <class... Fs>
void warn(std::string_view target, const Message& m, const Fs&... f) { event(Level::Warn, target, m, f...); }
template <class... Fs>
void info(std::string_view target, const Message& m, const Fs&... f) { event(Level::Info, target, m, f...); }
template <class... Fs>
void debug(std::string_view target, const Message& m, const Fs&... f) { event(Level::Debug, target, m, f...); }
template <class... Fs>
void trace(std::string_view target, const Message& m, const Fs&... f) { event(Level::Trace, target, m, f...); }

// Enters a span on this thread for the guard's lifetime; events emitted on the
// thread meanwhile carry it. Spans nest; they must end in reverse order and on
// the thread that entered them (so never across a coroutine's suspension).
class Span {
 public:
  template <class... Fs>
  explicit Span(std::string name, const Fs&... fields)
      : record_{std::move(name), {fields.render()...}} {
    enter();
  }
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  friend void detail::dispatch(EventSink*, Level, std::string_view, const Message&, std::span<const Field>, bool);
  void enter();
  SpanRecord record_;
  const Span* outer_ = nullptr;  // the span this one was entered in
};

}  // namespace zorv_pellux_common::logging
