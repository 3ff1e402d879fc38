/*
 * Tests the logging front end through what reaches a sink: events captured by LogCapture, or by
 * small sinks put in place with SinkOverride. The tests check how field values render in display
 * and debug form, that a refused event leaves its fields unrendered, and that spans on the current
 * thread appear in each event, outermost first, until they are destroyed.
 */
#include "common/log/log.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"

namespace zorv_pellux_common::logging {
namespace {

struct Thing {
  int n;
};
// field() renders through this overload ("thing 3") and debug_field() through debug_string ("Thing
// { n: 3 }"), as the expectations below require.
std::string to_string(const Thing& t) { return "thing " + std::to_string(t.n); }
std::string debug_string(const Thing& t) { return "Thing { n: " + std::to_string(t.n) + " }"; }

TEST(EventTest, FieldsRenderInDisplayAndDebugForm) {
  pellux_testing::LogCapture capture;
  const std::string path = "/a \"b\"\n";
  const std::optional<int> none;
  info("zorv_pellux_common::test", "hello", field("path", path), debug_field("quoted", path),
       field("n", 42), field("ok", true), field("thing", Thing{3}), debug_field("dthing", Thing{3}),
       debug_field("opt", std::optional<int>(5)), debug_field("none", none));
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.level, Level::Info);
  EXPECT_EQ(e.target, "zorv_pellux_common::test");
  EXPECT_EQ(e.message, "hello");
  EXPECT_EQ(e.field("path"), path);
  // Debug form quotes the text and escapes the inner quote marks and the newline, while display
  // form keeps the raw text.
  EXPECT_EQ(e.field("quoted"), "\"/a \\\"b\\\"\\n\"");
  EXPECT_EQ(e.field("n"), "42");
  EXPECT_EQ(e.field("ok"), "true");
  EXPECT_EQ(e.field("thing"), "thing 3");
  EXPECT_EQ(e.field("dthing"), "Thing { n: 3 }");
  EXPECT_EQ(e.field("opt"), "Some(5)");
  EXPECT_EQ(e.field("none"), "None");
}

TEST(EventTest, IntegersRenderAsDecimalTextAndCharactersAsThemselves) {
  struct Case {
    std::string rendered;
    std::string_view expected;
  };
  // Extreme values of each width show that no value is truncated or changes sign; a plain char
  // prints as itself, while signed and unsigned char print as numbers.
  const Case cases[] = {
      {render_display(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {render_display(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {render_display(std::numeric_limits<int>::min()), "-2147483648"},
      {render_display(static_cast<short>(-7)), "-7"},
      {render_display(static_cast<unsigned short>(65535)), "65535"},
      {render_display(0u), "0"},
      {render_display(static_cast<unsigned char>(200)), "200"},
      {render_display(static_cast<signed char>(-5)), "-5"},
      {render_display('x'), "x"},
      {render_display(1.5), "1.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

// A sink that lets nothing through must not see field rendering.
class RejectingSink : public EventSink {
 public:
  // Refuses every event, so the test can see that neither write nor any field rendering happens.
  bool enabled(Level, std::string_view) const override { return false; }
  void write(const Event&) override { ++writes; }
  int writes = 0;
};

struct Counting {
  mutable int* renders;
};
// Each render bumps the caller's counter, so any nonzero count proves the field was rendered.
std::string to_string(const Counting& c) {
  ++*c.renders;
  return "x";
}

TEST(EventTest, FilteredEventsAreNotRendered) {
  RejectingSink sink;
  SinkOverride guard(&sink);
  int renders = 0;
  debug("t", "m", field("c", Counting{&renders}));
  EXPECT_EQ(renders, 0);
  EXPECT_EQ(sink.writes, 0);
}

class SpanSink : public EventSink {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void write(const Event& e) override {
    names.clear();
    // Rebuilt on each write, so it holds only the latest event's spans, each as its name plus its
    // first field's value in brackets.
    for (const auto* s : e.spans) names += s->name + (s->fields.empty() ? "" : "[" + s->fields[0].value + "]") + ";";
  }
  std::string names;
};

TEST(EventTest, SpansNestOnTheEmittingThread) {
  SpanSink sink;
  SinkOverride guard(&sink);
  {
    Span outer("outer", field("id", 7));
    Span inner("inner");
    info("t", "m");
    EXPECT_EQ(sink.names, "outer[7];inner;");
  }
  info("t", "m");
  // Both spans ended with the block, so this event carries none.
  EXPECT_EQ(sink.names, "");
}

TEST(EventTest, DeepSpansKeepTheirOrder) {
  SpanSink sink;
  SinkOverride guard(&sink);
  std::vector<std::unique_ptr<Span>> spans;
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    spans.push_back(std::make_unique<Span>("s" + std::to_string(i)));
    expected += "s" + std::to_string(i) + ";";
  }
  info("t", "m");
  EXPECT_EQ(sink.names, expected);
  while (!spans.empty()) spans.pop_back();
  info("t", "m");
  EXPECT_EQ(sink.names, "");
}

}  // namespace
}  // namespace zorv_pellux_common::logging
