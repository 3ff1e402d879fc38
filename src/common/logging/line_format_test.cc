/*
 * Tests format_line by building Events from a Line description and comparing whole output lines.
 * The cases cover the layout, the thread-name column shared through an atomic width, time
 * formatting, and the prefix each thread keeps between lines. The last test walks through steps
 * that each differ from the one before in a single piece of the line start, so a stale kept prefix
 * would show in the output.
 */
#include "common/logging/line_format.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv_pellux_common::logging {
namespace {

using namespace std::chrono;

// 2025-03-04T05:06:07.089123Z
const system_clock::time_point kTime =
    system_clock::time_point(seconds(1741064767)) + microseconds(89123);

// The defaults give " INFO main ThreadId(01) msg": numbers below 10 get a leading zero.
struct Line {
  Level level = Level::Info;
  std::string message = "msg";
  std::vector<Field> fields;
  std::vector<const SpanRecord*> spans;
  std::string thread_name = "main";
  std::uint64_t thread_number = 1;
  bool verbose = false;
  // The verbose case builds its expected text from this same location, so it holds wherever the
  // location points.
  std::source_location location = std::source_location::current();

  std::string format(std::atomic<std::size_t>& width) const {
    // The target is not part of the line layout, so its value never appears in the expected text.
    Event e{level, "zorv_pellux_common::test", message, fields, spans, location};
    std::string out;
    format_line(e, LineContext{kTime, thread_name, thread_number}, verbose, width, out);
    return out;
  }
  std::string format() const {
    // A fresh width of 0 per call keeps one case's thread name from widening another case's
    // column.
    std::atomic<std::size_t> width{0};
    return format(width);
  }
};

TEST(LineFormatTest, Layout) {
  // kTime's 89123 microseconds print as six digits, "089123".
  const std::string ts = "2025-03-04T05:06:07.089123Z ";
  SpanRecord outer{"outer", {{"id", "7"}}};
  SpanRecord middle{"middle", {}};
  SpanRecord inner{"inner", {{"step", "\"b\""}, {"n", "2"}}};

  struct Case {
    Line line;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    Line l;
    l.level = Level::Warn;
    l.message = "Log cleanup: cannot read log directory, skipping";
    l.fields = {{"dir", "/Users/alice/.config/OvraVPNClient/logs"}, {"error", "Permission denied (os error 13)"}};
    cases.push_back({l, ts + " WARN main ThreadId(01) Log cleanup: cannot read log directory, skipping "
                             "dir=/Users/alice/.config/OvraVPNClient/logs error=Permission denied (os error 13)\n"});
  }
  const std::pair<Level, std::string> levels[] = {
      {Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, " INFO"}, {Level::Error, "ERROR"}};
  for (const auto& [level, text] : levels) {
    Line l;
    l.level = level;
    cases.push_back({l, ts + text + " main ThreadId(01) msg\n"});
  }
  {
    // 123 has more than one digit, so it gets no leading zero; with no name there is also no
    // column or blank.
    Line l;  // an unnamed thread writes neither a name nor its blank
    l.thread_name = "";
    l.thread_number = 123;
    cases.push_back({l, ts + " INFO ThreadId(123) msg\n"});
  }
  {
    Line l;  // debug-form text fields stay quoted; "message" fields are bare wherever they stand
    l.fields = {{"path", "\"/a b\""}, {"message", "second message"}, {"n", "3"}};
    cases.push_back({l, ts + " INFO main ThreadId(01) msg path=\"/a b\" second message n=3\n"});
  }
  {
    Line l;  // spans: names before the message, their fields after the event's
    l.spans = {&outer, &middle, &inner};
    l.fields = {{"k", "v"}};
    // Span names are joined by ':' and followed by one blank. Their fields come after the event's,
    // outer span first, and "middle" adds nothing because it has no fields.
    cases.push_back({l, ts + " INFO main ThreadId(01) outer:middle:inner: msg k=v id=7 step=\"b\" n=2\n"});
  }
  {
    Line l;  // verbose: source file and line between the thread id and the message
    l.verbose = true;
    l.spans = {&middle};
    cases.push_back({l, ts + " INFO main ThreadId(01) middle: " + l.location.file_name() + ":" +
                            std::to_string(l.location.line()) + ": msg\n"});
  }
  for (const auto& c : cases) EXPECT_EQ(c.line.format(), c.expected);
}

TEST(LineFormatTest, ThreadNamesAlignToTheLongestWrittenSoFar) {
  // The shared width starts at 0: "main" sets it to 4, then "worker-7" raises it to 8. From then
  // on "main" is padded by 4 blanks, since the width never shrinks.
  std::atomic<std::size_t> width{0};
  Line main_line;
  Line worker;
  worker.thread_name = "worker-7";
  worker.thread_number = 2;
  EXPECT_NE(main_line.format(width).find(" INFO main ThreadId(01) "), std::string::npos);
  EXPECT_NE(worker.format(width).find(" INFO worker-7 ThreadId(02) "), std::string::npos);
  EXPECT_NE(main_line.format(width).find(" INFO     main ThreadId(01) "), std::string::npos);
  EXPECT_EQ(width.load(), 8u);
}

TEST(LineFormatTest, TimeKeepsLeadingZerosAndChangesWithTheSecond) {
  std::atomic<std::size_t> width{0};
  const Event e{Level::Info, "t", "m", {}, {}, std::source_location::current()};
  std::string a, b;
  // 5 microseconds print as "000005". The second call is in the next second, so the kept prefix of
  // this thread must be rebuilt, and its fraction prints as "000000".
  format_line(e, LineContext{system_clock::time_point(seconds(1741064767)) + microseconds(5), "", 1}, false, width, a);
  format_line(e, LineContext{system_clock::time_point(seconds(1741064768)), "", 1}, false, width, b);
  EXPECT_EQ(a.substr(0, 28), "2025-03-04T05:06:07.000005Z ");
  EXPECT_EQ(b.substr(0, 28), "2025-03-04T05:06:08.000000Z ");
}

// A thread's consecutive lines that differ from the one before in a single
// piece of their start (the time, the level, the name, the number, the name
// column's width, also when another thread widened it) each show that piece as
// it is now, never as it was.
TEST(LineFormatTest, EachLineStartsWithItsOwnTimeLevelAndThread) {
  // In the second step, 89123 + 877 = 90000 microseconds stays within the same second, so only the
  // digits change to "090000". "worker-7" raises the width to 8, so "mine" then gets 4 blanks. The
  // 70-byte name raises it to 70, so the last "mine" gets 66 blanks.
  std::atomic<std::size_t> width{0};
  const std::string far_name(70, 'n');  // longer than a thread can name itself
  struct Step {
    system_clock::time_point time;
    Level level;
    std::string name;
    std::uint64_t number;
    std::string expected;
    std::size_t widened_by_another_thread = 0;
  };
  const std::vector<Step> steps = {
      {kTime, Level::Info, "main", 1, "2025-03-04T05:06:07.089123Z  INFO main ThreadId(01) m\n"},
      {kTime + microseconds(877), Level::Info, "main", 1, "2025-03-04T05:06:07.090000Z  INFO main ThreadId(01) m\n"},
      {kTime + seconds(1), Level::Info, "main", 1, "2025-03-04T05:06:08.089123Z  INFO main ThreadId(01) m\n"},
      {kTime - hours(24 * 365), Level::Info, "main", 1, "2024-03-04T05:06:07.089123Z  INFO main ThreadId(01) m\n"},
      {kTime, Level::Warn, "main", 1, "2025-03-04T05:06:07.089123Z  WARN main ThreadId(01) m\n"},
      {kTime, Level::Warn, "mine", 1, "2025-03-04T05:06:07.089123Z  WARN mine ThreadId(01) m\n"},
      {kTime, Level::Warn, "mine", 12, "2025-03-04T05:06:07.089123Z  WARN mine ThreadId(12) m\n"},
      {kTime, Level::Warn, "mine", 12, "2025-03-04T05:06:07.089123Z  WARN   mine ThreadId(12) m\n", 6},
      {kTime, Level::Warn, "", 12, "2025-03-04T05:06:07.089123Z  WARN ThreadId(12) m\n"},
      {kTime, Level::Warn, "worker-7", 3, "2025-03-04T05:06:07.089123Z  WARN worker-7 ThreadId(03) m\n"},
      {kTime, Level::Warn, "mine", 12, "2025-03-04T05:06:07.089123Z  WARN     mine ThreadId(12) m\n"},
      {kTime, Level::Error, far_name, 4, "2025-03-04T05:06:07.089123Z ERROR " + far_name + " ThreadId(04) m\n"},
      {kTime, Level::Error, "mine", 12,
       "2025-03-04T05:06:07.089123Z ERROR " + std::string(66, ' ') + "mine ThreadId(12) m\n"},
  };
  const Event e{Level::Info, "t", "m", {}, {}, std::source_location::current()};
  for (const auto& step : steps) {
    // Storing the width directly stands for another thread's longer name: at width 6, "mine" gets
    // 2 blanks although this thread's own inputs did not change.
    if (step.widened_by_another_thread != 0) width.store(step.widened_by_another_thread);
    // Each step copies the event so that it can set its own level.
    Event event = e;
    event.level = step.level;
    std::string out;
    format_line(event, LineContext{step.time, step.name, step.number}, false, width, out);
    EXPECT_EQ(out, step.expected);
  }
}

}  // namespace
}  // namespace zorv_pellux_common::logging
