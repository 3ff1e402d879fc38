#include "common/logging/line_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "common/log/thread_name.h"

namespace zorv_pellux_common::logging {
namespace {

// Copies `n` bytes, `width` <= n <= 2 * `width`, as two moves of `width` bytes
// that overlap in the middle.
template <std::size_t width>
void copy_overlapping(char* to, const char* from, std::size_t n) {
  char head[width], tail[width];
  std::memcpy(head, from, width);
  std::memcpy(tail, from + n - width, width);
  std::memcpy(to, head, width);
  std::memcpy(to + n - width, tail, width);
}

// Copies a short piece with a few fixed-size moves that the compiler keeps
// inline: most pieces of a line are a few bytes long, and a call to memcpy for
// each costs more than the copy itself.
inline void copy_piece(char* to, const char* from, std::size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    copy_overlapping<16>(to, from, n);
  } else if (n >= 8) {
    copy_overlapping<8>(to, from, n);
  } else if (n >= 4) {
    copy_overlapping<4>(to, from, n);
  } else if (n > 0) {
    const char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

// Writes a line's pieces through a pointer into room reserved for all of
// them at once: a line is some thirty small pieces, and appending each to the
// string on its own costs a call and a capacity check per piece.
class Pieces {
 public:
  explicit Pieces(char* at) : at_(at) {}
  void put(std::string_view text) {
    copy_piece(at_, text.data(), text.size());
    at_ += text.size();
  }
  void put(char c) { *at_++ = c; }
  // A piece of any length, copied by memcpy.
  void put_copied(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // Moves past `n` bytes written through end().
  void skip(std::size_t n) { at_ += n; }
  void blanks(std::size_t n) {
    std::memset(at_, ' ', n);
    at_ += n;
  }
  char* end() const { return at_; }

 private:
  char* at_;
};

// The start of a line, from the time to the thread's number, as the calling
// thread wrote it last. Of it only the microseconds change from one line to
// the next of a thread, as long as the second, the level, the name column and
// the thread stay the same; so the rest is kept and copied as one piece, and
// rebuilt when any of them changes.
struct LinePrefix {
  static constexpr std::size_t kRoom = 256;
  // What the text was made for.
  std::int64_t second = INT64_MIN;
  Level level = Level::Info;
  std::size_t width = 0;
  std::uint64_t thread_number = 0;
  std::uint8_t name_size = 0;
  char name[kMaxThreadNameBytes];
  std::size_t digits_at = 0;  // where the microseconds go
  std::size_t size = 0;
  char text[kRoom];

  bool made_for(std::int64_t s, Level l, std::size_t w, std::string_view thread, std::uint64_t number) const {
    return s == second && l == level && w == width && number == thread_number &&
           thread == std::string_view(name, name_size);
  }
};

// "00" to "99", for writing two digits at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The six digits of `fraction` (below one million), leading zeros kept.
void put_digits(char* at, std::int64_t fraction) {
  const auto f = static_cast<std::uint32_t>(fraction);
  std::memcpy(at, &kDigitPairs[2 * (f / 10000)], 2);
  std::memcpy(at + 2, &kDigitPairs[2 * (f / 100 % 100)], 2);
  std::memcpy(at + 4, &kDigitPairs[2 * (f % 100)], 2);
}

struct PrefixSize {
  std::size_t digits_at;  // where the microseconds go
  std::size_t size;
};

// Writes the prefix's text whole into `out`, blanks in place of the
// microseconds.
PrefixSize write_prefix(std::int64_t seconds, Level level, std::size_t width, std::string_view thread,
                         std::uint64_t number, char* out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  Pieces line(out);
  char date[32];
  const auto end = fmt::format_to_n(date, sizeof date, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.", tm.tm_year + 1900,
                                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  line.put_copied(std::string_view(date, std::min(end.size, sizeof date)));
  const auto digits_at = static_cast<std::size_t>(line.end() - out);
  line.blanks(6);
  line.put("Z ");
  line.put(padded_level(level));
  line.put(' ');
  if (!thread.empty()) {
    line.blanks(width - thread.size());
    line.put_copied(thread);
    line.put(' ');
  }
  line.put("ThreadId(");
  if (number < 10) line.put('0');
  const fmt::format_int digits(number);
  line.put(std::string_view(digits.data(), digits.size()));
  line.put(") ");
  return {digits_at, static_cast<std::size_t>(line.end() - out)};
}

// Room the prefix needs at most beyond the thread name's column: the date
// (at most 32 bytes, a far year has more digits), the microseconds, "Z ", the
// level and its blank, "ThreadId(", a leading zero, the number and ") ".
constexpr std::size_t kPrefixFixedRoom = 32 + 6 + 2 + 6 + 9 + 1 + 20 + 2;

std::size_t fields_size(std::span<const Field> fields) {
  std::size_t n = 0;
  for (const auto& f : fields) n += 1 + f.name.size() + 1 + f.value.size();  // blank, name, '=', value
  return n;
}

void put_fields(std::span<const Field> fields, bool& first, Pieces& out) {
  for (const auto& f : fields) {
    if (!first) out.put(' ');
    first = false;
    if (f.name != "message") {
      out.put(f.name);
      out.put('=');
    }
    out.put(f.value);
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
  std::size_t width = 0;
  if (!context.thread_name.empty()) {
    width = name_width.load(std::memory_order_relaxed);
    while (context.thread_name.size() > width &&
           !name_width.compare_exchange_weak(width, context.thread_name.size(), std::memory_order_relaxed)) {
    }
    if (context.thread_name.size() > width) width = context.thread_name.size();
  }
  const std::string_view file = verbose ? std::string_view(event.location.file_name()) : std::string_view();
  // Only the verbose layout shows the line number.
  const fmt::format_int line_number(verbose ? event.location.line() : 0);

  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(context.time.time_since_epoch()).count();
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }

  // Room for every piece: a bound, not the exact size (a field named
  // "message" is written without its name).
  std::size_t room = kPrefixFixedRoom + (width + 1) + (file.size() + 1 + line_number.size() + 2) +
                     event.message.size() + fields_size(event.fields) + 1;
  for (const SpanRecord* span : event.spans) room += span->name.size() + 1 + 1 + fields_size(span->fields);
  const std::size_t start = out.size();
  // The room is taken without clearing it: every byte of the line is written.
  out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
    Pieces line(data + start);
    LinePrefix* kept = this_thread_state<LinePrefix>();
    const bool fits = kPrefixFixedRoom + width + 1 <= LinePrefix::kRoom &&
                      context.thread_name.size() <= kMaxThreadNameBytes;
    if (kept != nullptr && fits) {
      if (!kept->made_for(seconds, event.level, width, context.thread_name, context.thread_number)) {
        const PrefixSize made =
            write_prefix(seconds, event.level, width, context.thread_name, context.thread_number, kept->text);
        kept->digits_at = made.digits_at;
        kept->size = made.size;
        kept->second = seconds;
        kept->level = event.level;
        kept->width = width;
        kept->thread_number = context.thread_number;
        kept->name_size = static_cast<std::uint8_t>(context.thread_name.size());
        std::memcpy(kept->name, context.thread_name.data(), context.thread_name.size());
      }
      put_digits(kept->text + kept->digits_at, fraction);
      line.put_copied(std::string_view(kept->text, kept->size));
    } else {
      // A thread that is ending, or a name too long to keep: written afresh.
      char* at = line.end();
      const PrefixSize made =
          write_prefix(seconds, event.level, width, context.thread_name, context.thread_number, at);
      put_digits(at + made.digits_at, fraction);
      line.skip(made.size);
    }

    for (const SpanRecord* span : event.spans) {
      line.put(span->name);
      line.put(':');
    }
    if (!event.spans.empty()) line.put(' ');
    if (verbose) {
      line.put(file);
      line.put(':');
      line.put(std::string_view(line_number.data(), line_number.size()));
      line.put(": ");
    }

    bool first = true;
    if (!event.message.empty()) {
      line.put(event.message);
      first = false;
    }
    put_fields(event.fields, first, line);
    for (const SpanRecord* span : event.spans) {
      if (span->fields.empty()) continue;
      line.put(' ');
      bool span_first = true;
      put_fields(span->fields, span_first, line);
    }
    line.put('\n');
    return static_cast<std::size_t>(line.end() - data);
  });
}

}  // namespace zorv_pellux_common::logging
