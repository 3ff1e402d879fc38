// Events per second through metrics::record (the process-wide recorder over
// the user store) against raw SQLite C calls, for a counter with a dimension,
// a stats event and a raw analytics event.
//
// The raw side opens its own store in the same scratch directory with the
// same flags and pragmas and runs the same statement once per event as an
// autocommit statement, binding texts prepared once: it is the floor of what
// a write costs. Each benchmark runs five blocks in wall time; the headline
// after the table gives, for each event kind, the recorder's rate as a share
// of the raw rate (goal: at least 0.8), from the medians of the two sides,
// each timed alone.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <vector>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "common/metrics/recorder.h"
#include "common/metrics/store.h"
#include "common/base/system_info.h"
#include "scratch_dir.h"
#include "wall_ratio.h"

namespace {

namespace fs = std::filesystem;
namespace metrics = zorv_pellux_common::metrics;
using metrics::MetricEvent;
using metrics::dimensions::PostureProviderName;

const std::string& scratch_dir() {
  static const pellux_testing::ScratchDir dir("pellux-metrics-bench");
  return dir.path();
}

// Our store, created by the privileged operation and opened as the
// deliverables open it; installed once for the process.
void install_recorder() {
  static const bool installed = [] {
    const fs::path data = fs::path(scratch_dir()) / "ours" / "data";
    fs::create_directories(data.parent_path() / "metrics");
    if (!metrics::store::MetricsDb::create_user_store(data.parent_path() / "metrics")) std::abort();
    if (!metrics::init_in(true, data)) std::abort();
    return true;
  }();
  (void)installed;
}

// The raw side: its own store file with the same schema, flags and pragmas.
struct RawStore {
  sqlite3* db = nullptr;
  sqlite3_stmt* agg = nullptr;
  sqlite3_stmt* raw = nullptr;

  RawStore() {
    const fs::path dir = fs::path(scratch_dir()) / "raw";
    fs::create_directories(dir);
    {
      // Schema through the store code, so that both files are alike.
      if (!metrics::store::MetricsDb::create_user_store(dir)) std::abort();
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                      SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2((dir / "metrics_user.db").c_str(), &db, flags, nullptr) != SQLITE_OK) std::abort();
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    exec("PRAGMA page_size");
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000; "
         "PRAGMA wal_autocheckpoint=1000; PRAGMA max_page_count=20480; PRAGMA trusted_schema=OFF; "
         "PRAGMA cell_size_check=ON;");
    // The very statements the recorder runs.
    prepare(metrics::recorder::kMetricAggSql, &agg);
    prepare(metrics::recorder::kAnalyticsRawSql, &raw);
  }
  void exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void prepare(const char* sql, sqlite3_stmt** stmt) const {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) std::abort();
  }
  static RawStore& get() {
    static RawStore* store = new RawStore();
    return *store;
  }
};

void bind_text(sqlite3_stmt* s, int i, const std::string& t) {
  sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void run_agg(benchmark::State& state, const MetricEvent& event, bool stats) {
  RawStore& store = RawStore::get();
  const std::string dims = metrics::recorder::format_dims_key(event);
  const auto now = std::chrono::system_clock::now();
  const std::string timestamp = metrics::recorder::rfc3339_utc(now);
  const std::string expiration = metrics::recorder::rfc3339_utc(now + metrics::recorder::kExpiry);
  const std::string& version = zorv_pellux_common::app_version::VERSION();
  double value = 1.0;
  for (auto _ : state) {
    sqlite3_stmt* s = store.agg;
    sqlite3_bind_int64(s, 1, event.metric_id());
    bind_text(s, 2, dims);
    sqlite3_bind_double(s, 3, value);
    if (stats) {
      sqlite3_bind_double(s, 4, value);
      sqlite3_bind_double(s, 5, value);
    } else {
      sqlite3_bind_null(s, 4);
      sqlite3_bind_null(s, 5);
    }
    bind_text(s, 6, timestamp);
    bind_text(s, 7, expiration);
    bind_text(s, 8, version);
    if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(store.db));
    sqlite3_reset(s);
    if (stats) value += 0.25;
  }
  state.SetItemsProcessed(state.iterations());
}

MetricEvent counter_event() { return MetricEvent::CollectPostureProviderUnavailable(PostureProviderName::Jamf); }
MetricEvent stats_event(double v) { return MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, v); }
MetricEvent analytics_event() {
  return MetricEvent::CollectPostureErrorLog(PostureProviderName::Jamf, "ProviderTimeout",
                                            "native host did not answer within 5 s");
}

std::int64_t count_rows(const char* sql) {
  RawStore::get();
  sqlite3* db = nullptr;
  const fs::path file = fs::path(scratch_dir()) / "ours" / "metrics" / "metrics_user.db";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

// Records one event of `make_event` per iteration through metrics::record and
// fails the run unless what `count_sql` counts in our store grew by as many.
template <class MakeEvent>
void record_counted(benchmark::State& state, const char* count_sql, MakeEvent make_event) {
  install_recorder();
  const std::int64_t before = count_rows(count_sql);
  for (auto _ : state) metrics::record(make_event());
  state.SetItemsProcessed(state.iterations());
  const std::int64_t after = count_rows(count_sql);
  if (after - before != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("events were lost");
}

void BM_Recorder_Counter(benchmark::State& state) {
  record_counted(state,
                 "SELECT coalesce(sum(count), 0) FROM metric_events_agg WHERE dims_key = 'Provider=Jamf' AND min IS NULL",
                 counter_event);
}

void BM_Raw_Counter(benchmark::State& state) { run_agg(state, counter_event(), false); }

void BM_Recorder_Stats(benchmark::State& state) {
  install_recorder();
  double value = 1.0;
  for (auto _ : state) {
    metrics::record(stats_event(value));
    value += 0.25;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Raw_Stats(benchmark::State& state) { run_agg(state, stats_event(1.0), true); }

void BM_Recorder_RawAnalytics(benchmark::State& state) {
  record_counted(state, "SELECT count(*) FROM analytics_events", analytics_event);
}

void BM_Raw_RawAnalytics(benchmark::State& state) {
  RawStore& store = RawStore::get();
  const MetricEvent event = analytics_event();
  const std::string json = metrics::recorder::with_log_event_id(*event.log_fields()).dump();
  const auto now = std::chrono::system_clock::now();
  const std::string timestamp = metrics::recorder::rfc3339_utc(now);
  const std::string expiration = metrics::recorder::rfc3339_utc(now + metrics::recorder::kExpiry);
  const std::string& version = zorv_pellux_common::app_version::VERSION();
  for (auto _ : state) {
    sqlite3_stmt* s = store.raw;
    sqlite3_bind_int64(s, 1, event.metric_id());
    bind_text(s, 2, json);
    bind_text(s, 3, timestamp);
    bind_text(s, 4, expiration);
    bind_text(s, 5, version);
    if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(store.db));
    sqlite3_reset(s);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Recorder_Counter)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Raw_Counter)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Recorder_Stats)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Raw_Stats)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Recorder_RawAnalytics)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Raw_RawAnalytics)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  using pellux_bench::Compare;
  std::vector<pellux_bench::Comparison> comparisons;
  for (const char* kind : {"Counter", "Stats", "RawAnalytics"}) {
    comparisons.push_back({.what = kind, .ours = std::string("BM_Recorder_") + kind,
                           .ours_label = "recorder", .theirs = std::string("BM_Raw_") + kind,
                           .theirs_label = "raw SQLite", .compare = Compare::Rate, .goal = ">= 0.8",
                           .unit = "events"});
  }
  return pellux_bench::run_with_headline(argc, argv, std::move(comparisons));
}
