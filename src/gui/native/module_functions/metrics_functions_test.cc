// recordMetric and recordCrashLog: the name lookup, the cleaned name in the
// warning, and the rows each aggregation kind leaves in the user store.
#include "gui/native/module_functions/metrics_functions.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/metrics/catalogue.h"
#include "common/metrics/recorder.h"
#include "common/metrics/store.h"
#include "log_capture.h"
#include "raw_db.h"
#include "scratch_dir.h"

namespace ovra_client_vpn_gui_native {
namespace {

namespace metrics = zorv_pellux_common::metrics;
using zorv_pellux_common::logging::Level;

TEST(CleanMetricName, CutsAt64CharactersThenDropsControlCharacters) {
  // Fifty of each letter, so the cut at 64 keeps all the a's and 14 b's.
  const std::string hundred = std::string(50, 'a') + std::string(50, 'b');
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"100 characters", hundred, hundred.substr(0, 64)},
      {"4 tabs among the first 64: 60 left", "\tA\tB\tC\t" + std::string(100, 'x'), "ABC" + std::string(57, 'x')},
      {"characters, not bytes", std::string(70, 'x').replace(0, 1, "\u00e9"), "\u00e9" + std::string(63, 'x')},
      {"C1 controls and DEL removed, others kept", "a\u0085b\x7f" "c\u00a0d", "abc\u00a0d"},
      {"a control past the cut does not bring in more", std::string(63, 'x') + "\n" + "yyy", std::string(63, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_metric_name(c.in), c.out);
  }
}

TEST(RecordMetric, UnknownNamesOnlyWarnWithTheCleanedName) {
  // "application_crash" exists in the catalogue but has fields, so from_name gives no event; 80
  // Q's check that the logged field is cut to 64.
  const std::string names[] = {"NO_SUCH_EVENT", "application_crash" /* carries fields */, "agent_start",
                               std::string(80, 'Q')};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    pellux_testing::LogCapture logs;
    record_metric(name);
    const auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_EQ(events[0].target, "ovra_client_vpn_gui_native");
    EXPECT_EQ(events[0].message, "Unknown metric event from GUI");
    EXPECT_EQ(events[0].field("event"), clean_metric_name(name));
  }
}

// The catalogue's first event without fields of each aggregation kind.
std::vector<const metrics::CatalogueEntry*> fieldless_event_per_kind() {
  // Takes the first fieldless entry of each kind; a kind without one is left out, so the list may
  // hold fewer than four.
  std::vector<const metrics::CatalogueEntry*> out;
  for (auto kind : {metrics::MetricAggregation::Counter, metrics::MetricAggregation::Stats,
                    metrics::MetricAggregation::GroupedAnalytics, metrics::MetricAggregation::RawAnalytics}) {
    for (const auto& entry : metrics::catalogue()) {
      if (entry.aggregation == kind && entry.field_count == 0) {
        out.push_back(&entry);
        break;
      }
    }
  }
  return out;
}

// The only test here that installs the process's recorder.
TEST(RecordMetric, KnownNamesAndCrashLogsReachTheUserStore) {
  pellux_testing::ScratchDir root;
  std::filesystem::create_directory(root / "metrics");
  ASSERT_TRUE(metrics::store::MetricsDb::create_user_store(root / "metrics").has_value());
  // Fails when another test in this process has already installed a recorder.
  ASSERT_EQ(metrics::GLOBAL_RECORDER.get(), nullptr);
  ASSERT_TRUE(metrics::init_in(true, root / "data").has_value());

  pellux_testing::LogCapture logs;
  const auto events = fieldless_event_per_kind();
  ASSERT_FALSE(events.empty());
  for (const auto* e : events) {
    // Each name is recorded twice, so a count of 2 separates one aggregated row from two raw rows.
    record_metric(e->name);
    record_metric(e->name);
  }
  record_crash_log("renderer", "");
  record_crash_log("main", "TypeError: x is undefined\n at y");

  for (const auto* e : events) {
    SCOPED_TRACE(std::string(e->name));
    // Each traced event must carry the destination the catalogue gives for that entry.
    const auto traced = logs.with_message("Recording metric");
    bool found = false;
    for (const auto& t : traced) {
      if (t.field("metric") != e->name) continue;
      found = true;
      EXPECT_EQ(t.level, Level::Trace);
      EXPECT_EQ(t.field("dest"), metrics::debug_string(e->destination));
    }
    EXPECT_TRUE(found);
  }

  sqlite3* db = nullptr;
  // Read-only, so the check leaves the store as the recorder wrote it.
  ASSERT_EQ(sqlite3_open_v2((root / "metrics/metrics_user.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  for (const auto* e : events) {
    SCOPED_TRACE(std::string(e->name));
    const std::string id = std::to_string(e->metric_id);
    // Counter and Stats events fold into metric_events_agg and grouped analytics into
    // analytics_events_agg, both with a count column; raw analytics keep one row per event, so
    // rows are counted instead.
    switch (e->aggregation) {
      case metrics::MetricAggregation::Counter:
      case metrics::MetricAggregation::Stats:
        EXPECT_EQ(pellux_testing::query(db, "SELECT count FROM metric_events_agg WHERE metric_id=" + id),
                  (pellux_testing::Rows{{"2"}}));
        break;
      case metrics::MetricAggregation::GroupedAnalytics:
        EXPECT_EQ(pellux_testing::query(db, "SELECT count FROM analytics_events_agg WHERE metric_id=" + id),
                  (pellux_testing::Rows{{"2"}}));
        break;
      case metrics::MetricAggregation::RawAnalytics:
        EXPECT_EQ(pellux_testing::query(db, "SELECT COUNT(*) FROM analytics_events WHERE metric_id=" + id),
                  (pellux_testing::Rows{{"2"}}));
        break;
    }
  }
  // The crash event's id comes from a throwaway event, not from a number written in the test.
  const auto crash_id = std::to_string(metrics::MetricEvent::ApplicationCrashLog("", "").metric_id());
  // ORDER BY id gives recording order; the empty message stays empty and the line feed in the
  // other is kept.
  EXPECT_EQ(pellux_testing::query(db, "SELECT json_extract(fields_json,'$.process'), json_extract(fields_json,"
                                        "'$.message') FROM analytics_events WHERE metric_id=" +
                                            crash_id + " ORDER BY id"),
            (pellux_testing::Rows{{"renderer", ""}, {"main", "TypeError: x is undefined\n at y"}}));
  sqlite3_close(db);
}

}  // namespace
}  // namespace ovra_client_vpn_gui_native
