/*
 * Tests the metrics recorder against real SQLite stores in scratch directories. It covers the
 * global install slot, how SyncRecorder folds events into the aggregated and raw tables, and the
 * formats of fields, dimension keys and timestamps. It also covers failures (missing tables, full
 * store or disk, locked store, re-entry) and how init and init_in open or create stores per mode.
 * RecorderTest creates the schema, then opens a recorder driven by a FakeClock, so timestamps and
 * busy waits follow the test; rows are read back through a separate RawDb connection. Tests that
 * install the global recorder run inside in_fresh_process, because the slot accepts only one
 * recorder per process.
 */
#include "common/metrics/recorder.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/base/system_info.h"
#include "fake_clock.h"
#include "log_capture.h"
#include "metrics_capture.h"
#include "raw_db.h"
#include "sandbox.h"
#include "scratch_dir.h"
#include "small_disk.h"
#include "fixture_file.h"

namespace zorv_pellux_common::metrics {
namespace {

// The global recorder is set once per process, so every test that installs
// one runs its body in a fresh process.
using pellux_testing::in_fresh_process;

using pellux_testing::MetricsCapture;

// Projection for MetricsCapture::take, so captured events compare by their name text.
std::string name_of(const MetricEvent& event) { return std::string(event.name()); }

// record() before any install is a no-op. install refuses null and any second recorder, and the
// slot keeps its own reference, so events still reach the first capture after the test drops its
// shared_ptr.
TEST(GlobalRecorderTest, RecordDropsEventsUntilARecorderIsInstalledAndTheFirstStays) {
  in_fresh_process([] {
    EXPECT_EQ(GLOBAL_RECORDER.get(), nullptr);
    record(MetricEvent::AgentStart());  // dropped: nothing installed

    auto first = std::make_shared<MetricsCapture>();
    auto second = std::make_shared<MetricsCapture>();
    // Refusing null leaves the slot empty, so the next install still counts as the first.
    EXPECT_FALSE(GLOBAL_RECORDER.install(nullptr));
    EXPECT_TRUE(GLOBAL_RECORDER.install(first));
    // Refused because the slot is taken; `second` must receive nothing afterwards.
    EXPECT_FALSE(GLOBAL_RECORDER.install(second));
    EXPECT_EQ(GLOBAL_RECORDER.get(), first.get());

    // The slot keeps its own share.
    MetricsCapture* installed = first.get();
    // Dropping the test's share must not free the recorder: the records below still land in it,
    // read back through the raw pointer.
    first.reset();
    record(MetricEvent::AgentAlreadyRunning());
    record(MetricEvent::ApplicationCrashLog("gui", "boom"));
    // Both events recorded after the reset reach the installed capture, in call order.
    EXPECT_EQ(installed->take(name_of), (std::vector<std::string>{"AGENT_ALREADY_RUNNING", "application_crash"}));
    EXPECT_TRUE(second->take(name_of).empty());
  });
}

using dimensions::PostureProviderName;
using recorder::SyncRecorder;
using pellux_testing::RawDb;
using pellux_testing::Rows;
using pellux_testing::ScratchDir;
using std::chrono::system_clock;

// 2026-12-14T09:03:53.120Z
const system_clock::time_point kT0 = system_clock::time_point(std::chrono::milliseconds(1'797'239'033'120));

// A store with the schema in a temporary shared metrics directory, and a
// recorder over it opened the way the deliverables open it, with a clock
// that the test moves.
class RecorderTest : public ::testing::Test {
 protected:
  // The schema is created first because open_user_for_write only opens an existing user store; a
  // failure aborts the test before any recorder exists.
  void SetUp() override {
    auto created = store::MetricsDb::create_user_store(dir_.path());
    ASSERT_TRUE(created.has_value()) << created.error();
    recorder_ = open_recorder();
  }

  // Opens a new write connection to the same store file and wraps it with the test's shared fake
  // clock; tests call it again after changing the file underneath.
  std::shared_ptr<SyncRecorder> open_recorder() {
    auto db = store::MetricsDb::open_user_for_write(dir_.path());
    EXPECT_TRUE(db.has_value()) << db.error();
    return std::make_shared<SyncRecorder>(std::move(*db), clock_);
  }

  // Each query uses its own RawDb connection, so it sees only what the recorder has committed.
  Rows rows(const std::string& sql) const { return RawDb(store_path()).query(sql); }
  // The store file name inside the directory used by create_user_store and open_user_for_write.
  std::filesystem::path store_path() const { return dir_ / "metrics_user.db"; }

  ScratchDir dir_;
  // Wall time starts at kT0 and moves only through set_wall, so every stored timestamp is
  // predictable.
  std::shared_ptr<pellux_testing::FakeClock> clock_ = std::make_shared<pellux_testing::FakeClock>(kT0, zorv_pellux_common::LocalDate{});
  std::shared_ptr<SyncRecorder> recorder_;
};

// Counters fold into one metric_events_agg row per metric id and dims_key: three events for one
// provider give value 3.0 and count 3, another provider gets its own row, and events without
// dimensions get an empty key. min and max stay NULL and no raw analytics row is written.
TEST_F(RecorderTest, CountersSumPerEventAndDimensionKey) {
  for (int i = 0; i < 3; ++i) recorder_->record(MetricEvent::CollectPostureProviderUnavailable(PostureProviderName::Jamf));
  recorder_->record(MetricEvent::CollectPostureProviderUnavailable(PostureProviderName::JumpCloud));
  recorder_->record(MetricEvent::AgentStart());
  recorder_->record(MetricEvent::AgentStart());
  recorder_->record(MetricEvent::ApplicationCrashDetectedGui());

  const Rows expected = {
      {"2650646686", "Provider=Jamf", "3.0", "3", "NULL", "NULL"},
      {"2650646686", "Provider=JumpCloud", "1.0", "1", "NULL", "NULL"},
      {"746121769", "", "2.0", "2", "NULL", "NULL"},
      {"2231022121", "", "1.0", "1", "NULL", "NULL"},  // ids above 2^31 stay unsigned
  };
  // ORDER BY id lists rows in the order their first event arrived.
  EXPECT_EQ(rows("SELECT metric_id, dims_key, value, count, min, max FROM metric_events_agg ORDER BY id"), expected);
  // The stored id equals metric_id() read as unsigned, so the column keeps values above 2^31
  // without wrapping negative.
  EXPECT_EQ(MetricEvent::CollectPostureProviderUnavailable(PostureProviderName::Jamf).metric_id(), 2650646686u);
  EXPECT_EQ(rows("SELECT count(*) FROM analytics_events")[0][0], "0");
}

// A stats event adds to the sum and tracks min and max: 5 + 2 + 9 = 16, count 3, min 2, max 9. The
// timestamp is the last write's (kT0 plus 20 s), and expiration is that plus kExpiry.
TEST_F(RecorderTest, StatsKeepSumCountMinMaxAndTheLatestTime) {
  recorder_->record(MetricEvent::CollectPostureLatency(PostureProviderName::CrowdStrike, 5.0));
  // Moving the clock between writes shows that the row keeps the latest time, not the first.
  clock_->set_wall(clock_->wall_now() + std::chrono::seconds(10));
  recorder_->record(MetricEvent::CollectPostureLatency(PostureProviderName::CrowdStrike, 2.0));
  clock_->set_wall(clock_->wall_now() + std::chrono::seconds(10));
  recorder_->record(MetricEvent::CollectPostureLatency(PostureProviderName::CrowdStrike, 9.0));

  const Rows expected = {{"Provider=CrowdStrike", "16.0", "3", "2.0", "9.0", "2026-12-14T09:04:13.120+00:00",
                          "2026-12-17T09:04:13.120+00:00", app_version::VERSION()}};
  EXPECT_EQ(rows("SELECT dims_key, value, count, min, max, timestamp, expiration, app_version FROM metric_events_agg"),
            expected);
}

// NaN and infinity would spoil sum, min and max, so such aggregated events are skipped with a
// warning naming the metric and value. Only 4 and 6 are folded, giving sum 10 and count 2.
TEST_F(RecorderTest, NonFiniteAggregatedValuesAreDroppedWithAWarning) {
  pellux_testing::LogCapture logs;
  recorder_->record(MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, 4.0));
  recorder_->record(MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, std::nan("")));
  recorder_->record(MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, std::numeric_limits<double>::infinity()));
  recorder_->record(MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, 6.0));

  EXPECT_EQ(rows("SELECT value, count, min, max FROM metric_events_agg"), (Rows{{"10.0", "2", "4.0", "6.0"}}));
  // Warnings come back in logging order, so index 0 is the NaN event and index 1 the infinite one.
  const auto dropped = logs.with_message("Dropping metric event with a non-finite value");
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].level, logging::Level::Warn);
  EXPECT_EQ(dropped[0].field("metric"), "COLLECT_POSTURE_LATENCY_MS");
  EXPECT_EQ(dropped[0].field("value"), "NaN");
  EXPECT_EQ(dropped[1].field("value"), "inf");

  // A raw analytics event stores no value: its non-finite field becomes null.
  recorder_->record(MetricEvent::ConnectionDuration(std::nan("")));
  // Only one raw row exists, so index 0 is this event.
  const auto raw = nlohmann::json::parse(rows("SELECT fields_json FROM analytics_events")[0][0]);
  EXPECT_TRUE(raw["durationSecs"].is_null());
}

// Grouped analytics share one row per metric and group key. count rises and value stays 0.0;
// last_fields_json is replaced by the latest fields without an id, and first_fields_json keeps the
// first occurrence plus a logEventId. The timestamp follows the latest write, kT0 plus 1 s.
TEST_F(RecorderTest, GroupedAnalyticsKeepTheFirstFieldsWithIdAndTheLatestWithout) {
  recorder_->record(MetricEvent::PostureAgentIpcFailureLog("first"));
  clock_->set_wall(clock_->wall_now() + std::chrono::seconds(1));
  recorder_->record(MetricEvent::PostureAgentIpcFailureLog("second"));
  // A different metric, so it gets a second row whose group key comes from its dimension.
  recorder_->record(MetricEvent::IpForwardingAlreadyEnabledLog(AddressFamily::V4));

  const Rows got = rows(
      "SELECT metric_id, group_key, value, count, last_fields_json, first_fields_json, timestamp FROM "
      "analytics_events_agg ORDER BY id");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][0], std::to_string(MetricEvent::PostureAgentIpcFailureLog("").metric_id()));
  EXPECT_EQ(got[0][1], "");
  EXPECT_EQ(got[0][2], "0.0");
  EXPECT_EQ(got[0][3], "2");
  EXPECT_EQ(got[0][4], R"({"reason":"second"})");
  const auto first = nlohmann::json::parse(got[0][5]);
  EXPECT_EQ(first["reason"], "first");
  EXPECT_TRUE(first["logEventId"].is_number_integer());
  // Exactly reason plus logEventId: nothing else is added to the first fields.
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(got[0][6], "2026-12-14T09:03:54.120+00:00");

  EXPECT_EQ(got[1][1], "AddressFamily=IPv4");
  EXPECT_EQ(got[1][4], R"({"addressFamily":"IPv4"})");
}

// Raw analytics events are never merged: two identical crash logs give two rows, each with its own
// random logEventId, timestamp kT0 and expiration kT0 plus kExpiry.
TEST_F(RecorderTest, RawAnalyticsAreOneRowPerOccurrenceWithALogEventId) {
  recorder_->record(MetricEvent::ApplicationCrashLog("gui", "boom"));
  recorder_->record(MetricEvent::ApplicationCrashLog("gui", "boom"));
  recorder_->record(MetricEvent::AppOpenLog());

  const Rows got = rows("SELECT metric_id, fields_json, timestamp, expiration, app_version FROM analytics_events ORDER BY id");
  ASSERT_EQ(got.size(), 3u);
  const auto a = nlohmann::json::parse(got[0][1]);
  const auto b = nlohmann::json::parse(got[1][1]);
  EXPECT_EQ(a["message"], "boom");
  EXPECT_EQ(a["process"], "gui");
  // Ids are drawn per event, so two rows almost surely differ.
  EXPECT_NE(a["logEventId"], b["logEventId"]);
  // Compact, keys in byte order.
  EXPECT_EQ(got[0][1], fmt::format(R"({{"logEventId":{},"message":"boom","process":"gui"}})",
                                   a["logEventId"].get<std::int64_t>()));
  EXPECT_EQ(got[0][2], "2026-12-14T09:03:53.120+00:00");
  EXPECT_EQ(got[0][3], "2026-12-17T09:03:53.120+00:00");
  EXPECT_EQ(got[0][4], app_version::VERSION());

  // An event without log fields still stores an object that holds only the id.
  const auto empty = nlohmann::json::parse(got[2][1]);
  EXPECT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty["logEventId"].is_number_integer());
}

// The stored JSON must match nlohmann's compact dump of the event's log fields byte for byte.
// Inputs include escapes, control bytes, multi-byte and invalid byte sequences, a many-field route
// error, and a large and a fractional double.
TEST_F(RecorderTest, StoredFieldsAreTheCompactJsonOfTheLogFields) {
  const std::string texts[] = {
      "plain",
      "",
      "quote \" backslash \\ slash /",
      "controls \b\f\n\r\t \x01 \x1f \x7f",
      "utf-8 \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "invalid \xff\xfe and cut \xe2\x82",
  };
  // Each text goes through two event kinds, covering raw events with two fields and with one.
  std::vector<MetricEvent> raw_events;
  for (const std::string& t : texts) {
    raw_events.push_back(MetricEvent::ApplicationCrashLog(t, "m"));
    raw_events.push_back(MetricEvent::PosturePeerRejectedLog(t));
  }
  raw_events.push_back(MetricEvent::RouteInstallErrorLog(AddressFamily::V6, dimensions::RouteKind::Include, "::/0",
                                                         dimensions::RouteInstallErrorReason::Exception, "c", "e", "r"));
  raw_events.push_back(MetricEvent::ConnectionDuration(1e16));
  raw_events.push_back(MetricEvent::ConnectionDuration(0.1));

  // Indent -1 gives compact output. error_handler_t::replace substitutes invalid UTF-8 instead of
  // throwing, so the invalid inputs are expected in their replaced form.
  const auto dump = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // The stored text with its logEventId, and the log fields with that id added.
  const auto expected_with_id = [&](const MetricEvent& e, const std::string& stored) {
    // The id is random, so it is read back from the stored text and placed into the expected
    // object before dumping.
    nlohmann::json expected = *e.log_fields();
    expected["logEventId"] = nlohmann::json::parse(stored)["logEventId"].get<std::int64_t>();
    return dump(expected);
  };

  // record takes the event by value and raw_events is used again below, so a copy is passed.
  for (const MetricEvent& e : raw_events) recorder_->record(MetricEvent(e));
  const Rows raw = rows("SELECT fields_json FROM analytics_events ORDER BY id");
  ASSERT_EQ(raw.size(), raw_events.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    EXPECT_EQ(raw[i][0], expected_with_id(raw_events[i], raw[i][0])) << debug_string(raw_events[i]);
  }

  // Grouped events of one group share a row: one at a time.
  for (const std::string& t : texts) {
    // Cleared per text: these events share one group, and otherwise the row's first fields would
    // stay those of the first text.
    RawDb(store_path()).query("DELETE FROM analytics_events_agg");
    const MetricEvent e = MetricEvent::ConnectionTransportErrorLog(t, "id", "region", "saml");
    recorder_->record(MetricEvent(e));
    const Rows grouped = rows("SELECT last_fields_json, first_fields_json FROM analytics_events_agg");
    ASSERT_EQ(grouped.size(), 1u);
    // last_fields_json carries no id, so it equals the plain dump of the fields.
    EXPECT_EQ(grouped[0][0], dump(*e.log_fields())) << debug_string(e);
    EXPECT_EQ(grouped[0][1], expected_with_id(e, grouped[0][1])) << debug_string(e);
  }
}

// A store file without tables opens, but every insert fails. The recorder logs one warning per
// event with the SQLite message and the metric name, and still logs its debug line before each
// attempt.
TEST_F(RecorderTest, FailedInsertsAreLoggedAndTheEventIsLost) {
  // A store file without tables: opened, but every insert fails.
  ScratchDir bare;
  // SQLite treats a zero-length file as an empty database, so the open succeeds.
  pellux_testing::write_fixture(bare / "metrics_user.db", "");
  auto db = store::MetricsDb::open_user_for_write(bare.path());
  ASSERT_TRUE(db.has_value()) << db.error();
  // A real clock is enough: the failure is immediate and involves no wait.
  SyncRecorder no_tables(std::move(*db), zorv_pellux_common::real_clock());

  pellux_testing::LogCapture logs;
  no_tables.record(MetricEvent::AgentStart());
  no_tables.record(MetricEvent::AppOpenLog());
  const auto failed = logs.with_message("Failed to record metric");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].level, logging::Level::Warn);
  EXPECT_EQ(failed[0].target, "zorv_pellux_common::metrics::recorder");
  EXPECT_EQ(failed[0].field("error"), "sqlite error: no such table: metric_events_agg");
  EXPECT_EQ(failed[0].field("metric"), "AGENT_START");
  // The raw analytics event fails on its own table, so each event kind targets a different table.
  EXPECT_EQ(failed[1].field("error"), "sqlite error: no such table: analytics_events");

  // The debug line is logged for every event, whether or not the write then fails.
  const auto recording = logs.with_message("Recording metric event");
  ASSERT_EQ(recording.size(), 2u);
  EXPECT_EQ(recording[0].level, logging::Level::Debug);
  EXPECT_EQ(recording[0].field("metric"), "AGENT_START");
  EXPECT_EQ(recording[0].field("event"), "AgentStart");
}

// Fills the store to within 128 pages of 4096 bytes (512 KiB) of store::kMaxStoreBytes. It then
// writes 400 raw events of about 2000 bytes each, roughly 800 KB, so some insert must hit the cap,
// and the file must never grow past it.
TEST_F(RecorderTest, AFullStoreRefusesTheInsert) {
  {
    // Fill the store to within a few pages of the cap.
    RawDb raw(store_path());
    raw.query("CREATE TABLE filler(b BLOB)");
    // A single zeroblob takes the space in one statement; the RawDb connection closes at the end
    // of the scope, before the recorder opens.
    raw.query(fmt::format("INSERT INTO filler VALUES (zeroblob({}))", store::kMaxStoreBytes - 128 * 4096));
  }
  // A fresh recorder opened after the filling, so its connection starts from the file as it now
  // is.
  auto full = open_recorder();
  pellux_testing::LogCapture logs;
  for (int i = 0; i < 400; ++i) full->record(MetricEvent::ApplicationCrashLog("gui", std::string(2000, 'x')));
  const auto failed = logs.with_message("Failed to record metric");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0].field("error"), "sqlite error: database or disk is full");
  EXPECT_LE(std::filesystem::file_size(store_path()), store::kMaxStoreBytes);
}

// The store moved away and replaced by a link to another file, then removed,
// while the recorder has it open: the open connection goes on writing into
// its own files (the write-ahead log beside the store), nothing is written
// through the link, and once the store is back every event is in it once.
TEST_F(RecorderTest, AStoreReplacedByALinkOrRemovedWhileOpenLosesNothingAndWritesNothingThroughTheLink) {
  // The single AgentStart row: count and value rise together, so either shows how many writes
  // reached the store.
  const auto count_agent_starts = [this] { return rows("SELECT count, value FROM metric_events_agg"); };
  recorder_->record(MetricEvent::AgentStart());
  ASSERT_EQ(count_agent_starts(), (Rows{{"1", "1.0"}}));

  const auto kept = dir_ / "kept.db";
  const auto elsewhere = dir_ / "elsewhere.db";
  // The file is renamed while the recorder's connection has it open; the connection keeps working
  // on the open file, not the path.
  std::filesystem::rename(store_path(), kept);
  pellux_testing::write_fixture(elsewhere, "not a store");
  // A link to a non-store file at the old path; nothing may be written through it.
  std::filesystem::create_symlink(elsewhere, store_path());
  pellux_testing::LogCapture logs;
  recorder_->record(MetricEvent::AgentStart());
  // Removes only the link; the real store lives on as kept.db.
  std::filesystem::remove(store_path());
  recorder_->record(MetricEvent::AgentStart());

  // Both writes made while the path was wrong succeeded without a warning.
  EXPECT_TRUE(logs.with_message("Failed to record metric").empty());
  EXPECT_EQ(pellux_testing::read_file(elsewhere), "not a store");

  std::filesystem::rename(kept, store_path());
  recorder_->record(MetricEvent::AgentStart());
  // Four writes in all: the two made while the store was moved away are each counted exactly once.
  EXPECT_EQ(count_agent_starts(), (Rows{{"4", "4.0"}}));
}

// Four threads make 200 writes through one recorder and must end as one row with count 200, so the
// connection is handed over without losing or doubling an event.
TEST_F(RecorderTest, ThreadsRecordingAtOnceLoseNothing) {
  // In real time: a virtual clock ends every wait for the connection at once.
  auto db = store::MetricsDb::open_user_for_write(dir_.path());
  ASSERT_TRUE(db.has_value()) << db.error();
  SyncRecorder recorder(std::move(*db), zorv_pellux_common::real_clock());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads capture the recorder by reference, which holds because they are joined before
    // the check and before it is destroyed.
    threads.emplace_back([&recorder] {
      for (int i = 0; i < 50; ++i) recorder.record(MetricEvent::AgentStart());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rows("SELECT count, value FROM metric_events_agg"), (Rows{{"200", "200.0"}}));
}

// Records from inside the recorder's own log call, as a crash report raised
// in the middle of a write would.
class ReenteringSink : public logging::EventSink {
 public:
  // Holds a reference, so the recorder must outlive the sink.
  explicit ReenteringSink(MetricsRecorder& recorder) : recorder_(recorder) {}
  // Accepts every level and target, so the recorder's debug line reaches write().
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::Event& e) override {
    // Reacts only to the debug line logged during a write, so the nested record runs while the
    // outer call holds the connection.
    if (e.message == "Recording metric event") recorder_.record(MetricEvent::ApplicationCrashDetectedGui());
  }

 private:
  MetricsRecorder& recorder_;
};

// Only the outer AgentStart is stored: the nested record on the same thread is dropped instead of
// waiting for the connection it already holds. Afterwards the thread records normally again, so
// the re-entry mark was cleared.
TEST_F(RecorderTest, ARecordFromInsideTheRecorderIsDroppedInsteadOfDeadlocking) {
  ReenteringSink sink(*recorder_);
  {
    // Routes log events to the sink only inside this scope, so the record after it is not
    // re-entered.
    logging::SinkOverride route(&sink);
    recorder_->record(MetricEvent::AgentStart());
  }
  EXPECT_EQ(rows("SELECT metric_id FROM metric_events_agg"), (Rows{{"746121769"}}));
  recorder_->record(MetricEvent::ApplicationCrashDetectedGui());  // the thread records normally again
  EXPECT_EQ(rows("SELECT count(*) FROM metric_events_agg")[0][0], "2");
}

// Another connection holds the store's write lock while four threads record
// one event each. The first to take the recorder's connection is held in its
// first busy wait until the other three are queued behind it; from then on
// the clock runs as the waits go by. Each call, its wait for the connection
// included, ends within the busy time-out of its own start, so the last one
// gives up with the first instead of 5 s after each other's; a lock let go in
// time loses nothing.
TEST_F(RecorderTest, EveryCallQueuedBehindALockedStoreEndsWithinTheBusyTimeOutOfItsStart) {
  using std::chrono::milliseconds;
  // Each case gives the time, on the fake clock, when the holder lets go of the lock, and the
  // stored and failed counts that must follow.
  struct Case {
    const char* name;
    std::optional<milliseconds> unlocked_at;  // by the clock; never when empty
    int stored;
    std::size_t failed;  // "Failed to record metric" lines
  };
  // Locked throughout, all four calls give up with a warning. Let go at 2000 ms or 4950 ms, inside
  // the 5000 ms time-out counted from starts within a millisecond of each other, all four are
  // stored.
  const Case cases[] = {
      {"locked throughout", std::nullopt, 0, 4},
      {"let go after 2 s", milliseconds(2000), 4, 0},
      {"let go just before the first gives up", milliseconds(4950), 4, 0},
  };
  constexpr int kCallers = 4;
  // The deadline length each record call gets from its own start.
  const auto bound = milliseconds(store::kBusyTimeoutMs);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per case, so rows and locks from one case cannot reach the next.
    ScratchDir dir;
    ASSERT_TRUE(store::MetricsDb::create_user_store(dir.path()).has_value());
    auto db = store::MetricsDb::open_user_for_write(dir.path());
    ASSERT_TRUE(db.has_value()) << db.error();
    // Waits::held routes the recorder's waits through this clock, so on_sleep runs after each wait
    // and elapsed() measures virtual time.
    auto clock = std::make_shared<pellux_testing::FakeClock>(pellux_testing::FakeClock::Waits::held);
    SyncRecorder recorder(std::move(*db), clock);

    // A second connection takes the write lock with BEGIN IMMEDIATE, so the recorder's insert
    // meets a busy store and its busy handler waits.
    RawDb holder(dir / "metrics_user.db");
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // `holding` tells the test that the first caller is inside its busy wait; `queued` releases
    // that caller once the others wait for the connection.
    std::promise<void> holding;
    std::promise<void> queued;
    std::shared_future<void> all_queued = queued.get_future().share();
    // exchange makes the first-sleep branch run once, on the first wait only.
    std::atomic<bool> first_sleep{true};
    std::atomic<bool> locked{true};
    // Runs on the thread that holds the connection, after each of its waits.
    clock->on_sleep = [&] {
      // Parks the holder until the three others are queued, so all four starts fall within a
      // millisecond of each other.
      if (first_sleep.exchange(false)) {
        holding.set_value();
        all_queued.wait();
      }
      // Releases the lock from inside a sleep once virtual time passes the case's point, so the
      // next busy retry finds the store free.
      if (c.unlocked_at && locked && clock->elapsed() >= *c.unlocked_at) {
        sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        locked = false;
      }
    };

    pellux_testing::LogCapture logs;
    // Virtual start and end of each call, checked against the deadline after all threads are
    // joined.
    std::array<pellux_testing::FakeClock::duration, kCallers> began{};
    std::array<pellux_testing::FakeClock::duration, kCallers> ended{};
    std::vector<std::thread> callers;
    // Each caller reads the clock just before and just after its record call.
    auto call = [&](int i) {
      callers.emplace_back([&, i] {
        began[i] = clock->elapsed();
        recorder.record(MetricEvent::AgentStart());
        ended[i] = clock->elapsed();
      });
    };
    call(0);
    // A 30 s real-time guard, so a recorder that never waits through the clock fails the test
    // instead of hanging it.
    const bool held = holding.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(held) << "the first call never waited through the clock";
    if (held) {
      for (int i = 1; i < kCallers; ++i) call(i);
      // Confirms that the three later calls are blocked waiting for the connection through the
      // clock before the holder is let go.
      EXPECT_TRUE(clock->wait_for_pending(kCallers - 1)) << "the others never queued for the connection";
    }
    // Set in every case, so no caller is left blocked on all_queued.
    queued.set_value();
    for (auto& t : callers) t.join();
    // Rolls back only where the case never let go, freeing the lock before the holder closes.
    if (locked) sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    // Without the hold the timings mean nothing, and the failure was already reported above.
    if (!held) continue;

    // The calls began within a millisecond of each other, and all of them
    // are over within one busy time-out of the last start, not one after
    // another. (An end is read once the call has returned, when a caller
    // behind it may have moved the clock on to its own deadline.)
    const auto last_start = *std::max_element(began.begin(), began.end());
    for (int i = 0; i < kCallers; ++i) {
      // With all starts near 0, each call must end by about 5000 ms of virtual time, not the 20000
      // ms that four time-outs one after another would take.
      EXPECT_LE(ended[i], last_start + bound) << "caller " << i;
    }
    EXPECT_EQ(logs.with_message("Failed to record metric").size(), c.failed);
    // COALESCE turns the NULL sum of an empty table into 0.
    EXPECT_EQ(holder.query("SELECT COALESCE(SUM(count), 0) FROM metric_events_agg"),
              (Rows{{std::to_string(c.stored)}}));
  }
}

// A caller with a shorter patience, or one whose stop is requested, waits no
// longer than that; a write tried without waiting still lands in a free store.
TEST_F(RecorderTest, RecordWithinWaitsNoLongerThanItsPatienceOrItsStop) {
  using std::chrono::milliseconds;
  auto db = store::MetricsDb::open_user_for_write(dir_.path());
  ASSERT_TRUE(db.has_value()) << db.error();
  auto clock = std::make_shared<pellux_testing::FakeClock>(pellux_testing::FakeClock::Waits::held);
  SyncRecorder recorder(std::move(*db), clock);

  // With patience 0 and a free store, the write goes through without any wait.
  recorder.record_within(MetricEvent::AgentStart(), milliseconds(0), {});
  EXPECT_EQ(rows("SELECT count FROM metric_events_agg"), (Rows{{"1"}}));

  RawDb holder(store_path());
  // Holds the write lock, so the next two calls must wait.
  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  pellux_testing::LogCapture logs;
  auto started = clock->elapsed();
  recorder.record_within(MetricEvent::AgentStart(), milliseconds(300), {});
  // The wait lasts exactly the 300 ms patience of virtual time instead of the 5000 ms busy
  // time-out.
  EXPECT_EQ(clock->elapsed() - started, milliseconds(300));

  std::stop_source stop;
  // Requests stop once this call's waits have passed 1000 ms of virtual time.
  clock->on_sleep = [&] {
    if (clock->elapsed() - started >= milliseconds(1000)) stop.request_stop();
  };
  started = clock->elapsed();
  // The full busy time-out as patience, so only the stop can end the wait early.
  recorder.record_within(MetricEvent::AgentStart(), milliseconds(store::kBusyTimeoutMs), stop.get_token());
  const auto waited = clock->elapsed() - started;
  EXPECT_GE(waited, milliseconds(1000));
  EXPECT_LT(waited, milliseconds(1200));  // the step the stop was noticed in
  // Cleared before the lock is released, so the hook stops touching `stop`.
  clock->on_sleep = nullptr;
  sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);

  const auto failed = logs.with_message("Failed to record metric");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].field("error"), "sqlite error: database is locked");
  EXPECT_EQ(failed[1].field("error"), "sqlite error: database is locked");
  // Only the first, unhindered write is stored; both waiting calls ended with a warning.
  EXPECT_EQ(rows("SELECT count FROM metric_events_agg"), (Rows{{"1"}}));
}

// The sqlite3 command-line program, reading the store read-only while the recorder's connection
// stays open, sees the committed aggregated row and the raw row's fields, with logEventId typed as
// an integer.
TEST_F(RecorderTest, TheSqliteProgramReadsTheStoreBack) {
  recorder_->record(MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, 37.5));
  recorder_->record(MetricEvent::AgentStartupFailureLog(dimensions::AgentStartupStage::Lock, "held"));

  // Our connection stays open: the reader sees committed rows through the WAL.
  const std::string command = fmt::format(
      "sqlite3 -readonly -separator '|' '{}' \"SELECT metric_id, dims_key, value, count, min, max FROM "
      "metric_events_agg; SELECT json_extract(fields_json, '$.failureStage'), json_extract(fields_json, "
      "'$.errorDetail'), typeof(json_extract(fields_json, '$.logEventId')) FROM analytics_events;\"",
      store_path().string());
  // popen runs the command through the shell; the single quotes keep the path and the SQL as whole
  // arguments.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  // A nonzero exit fails the test and prints whatever the program wrote.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  EXPECT_EQ(out, "1976997557|Provider=Jamf|37.5|1|37.5|37.5\nLock|held|integer\n");
  // Ties the expected id to the event's own metric_id, which does not depend on the value passed.
  EXPECT_EQ(MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, 0).metric_id(), 1976997557u);
}

// The disk under the store fills up: every event is either stored or dropped
// with its warning, nothing hangs, the store stays sound, and events are
// stored again once space returns.
TEST(SandboxedMetricsDiskFull, EveryEventIsStoredOrWarnedAboutAndRecordingResumes) {
  // Mounting a file system needs the sandbox, so the test is skipped anywhere else.
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "mounts a small file system: runs inside tests/sandbox/run only";
  pellux_testing::SmallDisk disk("/var/tmp/pellux-metrics-disk", "1m");
  ASSERT_EQ(disk.error(), "");
  ASSERT_TRUE(store::MetricsDb::create_user_store(disk.path()).has_value());
  auto db = store::MetricsDb::open_user_for_write(disk.path());
  ASSERT_TRUE(db.has_value()) << db.error();
  SyncRecorder recorder(std::move(*db), zorv_pellux_common::real_clock());
  // One write before filling, so the counter row already exists.
  recorder.record(MetricEvent::AgentStart());

  // Leaves no free space, so inserts start failing with the full-disk error.
  disk.fill();
  constexpr int kEvents = 300;
  std::size_t warned = 0;
  {
    pellux_testing::LogCapture logs;
    // 300 raw events of 2000 bytes each; each one must end up either stored or warned about.
    for (int i = 0; i < kEvents; ++i) recorder.record(MetricEvent::ApplicationCrashLog("gui", std::string(2000, 'x')));
    const auto failed = logs.with_message("Failed to record metric");
    warned = failed.size();
    ASSERT_GT(warned, 0u) << "the disk never filled";
    EXPECT_EQ(failed[0].field("error"), "sqlite error: database or disk is full");
  }
  // Once space returns, the same connection writes again without being reopened.
  disk.free_space();
  recorder.record(MetricEvent::AgentStart());

  RawDb raw(disk.path() + "/metrics_user.db");
  EXPECT_EQ(raw.query("PRAGMA integrity_check"), (Rows{{"ok"}}));
  const auto stored = raw.query("SELECT count(*) FROM analytics_events");
  // Stored rows plus warnings equal the events sent, so no event was lost silently or stored
  // twice.
  EXPECT_EQ(std::stoul(stored.at(0).at(0)) + warned, static_cast<std::size_t>(kEvents));
  // The counter row holds both AgentStart writes, the second made after space came back.
  EXPECT_EQ(raw.query("SELECT count FROM metric_events_agg"), (Rows{{"2"}}));
}

// An event without dimensions gives an empty key. Values use each dimension's display text, which
// may hold dots, dashes and spaces, and are joined unescaped.
TEST(RecorderFormatTest, DimensionKeys) {
  EXPECT_EQ(recorder::format_dims_key(MetricEvent::AgentStart()), "");
  EXPECT_EQ(recorder::format_dims_key(MetricEvent::IpcCallTime(1.0, dimensions::ApiName::PollState, dimensions::CallKind::Poll)),
            "Api=PollState,CallKind=Poll");
  EXPECT_EQ(recorder::format_dims_key(MetricEvent::DnsScriptRejectedLog(dimensions::DnsScriptRejectionReason::NotCanonical,
                                                                        dimensions::DnsScriptRejectionTarget::ScriptDirectory,
                                                                        dimensions::DnsScriptName::FixDns)),
            "Reason=NotCanonical,Script=fix-dns.sh,Target=script directory");
}

// Over 200 draws both signs must appear, so the whole signed 64-bit range is used. An existing
// logEventId, even a string, is overwritten and other fields stay.
TEST(RecorderFormatTest, LogEventIdsCoverBothSignsAndReplaceAnEarlierOne) {
  bool negative = false;
  bool positive = false;
  for (int i = 0; i < 200; ++i) {
    const auto id = recorder::with_log_event_id(nlohmann::json::object())["logEventId"].get<std::int64_t>();
    (id < 0 ? negative : positive) = true;
  }
  EXPECT_TRUE(negative && positive);
  const auto replaced = recorder::with_log_event_id(nlohmann::json{{"logEventId", "x"}, {"a", 1}});
  EXPECT_TRUE(replaced["logEventId"].is_number_integer());
  EXPECT_EQ(replaced["a"], 1);
  EXPECT_EQ(replaced.size(), 2u);
}

// The fraction uses the fewest of 3, 6 or 9 digits that hold it exactly: 500 ms gives .500, 1 µs
// gives .000001, 1 ns gives .000000001, and a whole second gives none.
TEST(RecorderFormatTest, TimestampsShowTheFewestFractionDigits) {
  using std::chrono::nanoseconds;
  const system_clock::time_point whole = system_clock::time_point(std::chrono::seconds(1'797'239'033));
  const std::pair<nanoseconds, std::string_view> cases[] = {
      {nanoseconds(0), "2026-12-14T09:03:53+00:00"},
      {nanoseconds(500'000'000), "2026-12-14T09:03:53.500+00:00"},
      {nanoseconds(120'000'000), "2026-12-14T09:03:53.120+00:00"},
      {nanoseconds(1'000), "2026-12-14T09:03:53.000001+00:00"},
      {nanoseconds(123'456'000), "2026-12-14T09:03:53.123456+00:00"},
      {nanoseconds(1), "2026-12-14T09:03:53.000000001+00:00"},
      {nanoseconds(999'999'999), "2026-12-14T09:03:53.999999999+00:00"},
  };
  for (const auto& [fraction, text] : cases) {
    // Cast to system_clock's own duration, the type rfc3339_utc takes.
    EXPECT_EQ(recorder::rfc3339_utc(std::chrono::time_point_cast<system_clock::duration>(whole + fraction)), text);
  }
  // kExpiry adds exactly three days to a whole second, so no fraction appears.
  EXPECT_EQ(recorder::rfc3339_utc(whole + recorder::kExpiry), "2026-12-17T09:03:53+00:00");
  // The epoch itself formats without a fraction.
  EXPECT_EQ(recorder::rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

// ---- Initialisation ---------------------------------------------------------------

TEST(MetricsInitTest, UserModeNeedsAnExistingStore) {
  // User mode opens but never creates. With no store it reports StoreNotFound and leaves the
  // directory empty; a store path that is a symlink is refused; and a relative data dir without a
  // parent cannot locate the shared directory.
  ScratchDir root;
  const auto data = root / "data";
  // The data dir need not exist; the shared store is looked for beside it, under root/metrics.
  auto missing = recorder::init_in(true, data);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, MetricsInitError::Kind::StoreNotFound);
  EXPECT_EQ(to_string(missing.error()), "metrics store not found (daemon not running?)");
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));

  // The shared store path root/metrics/metrics_user.db is made a link to a real file.
  std::filesystem::create_directory(root / "metrics");
  pellux_testing::write_fixture(root / "real.db", "");
  std::filesystem::create_symlink(root / "real.db", root / "metrics/metrics_user.db");
  auto linked = recorder::init_in(true, data);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(to_string(linked.error()),
            "failed to open metrics store: symlink detected at path: " + (root / "metrics/metrics_user.db"));

  // "data" alone has no parent directory, so the shared metrics directory beside it cannot be
  // resolved.
  EXPECT_EQ(to_string(recorder::init_in(true, "data").error()),
            "failed to open metrics store: failed to resolve shared metrics dir: io error: app_data_path has no "
            "parent directory");
}

// As root, privileged init creates the data dir 0700, the shared metrics dir 0733, the user store
// 0666 and the system store 0600, and records into the system store only.
TEST(MetricsInitTest, PrivilegedModeCreatesTheDirectoriesAndStores) {
  ASSERT_EQ(::getuid(), 0u) << "runs as root";
  ScratchDir root;
  const std::filesystem::path data = root / "data";
  auto made = recorder::init_in(false, data);
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(data), 0700u);
  // 0733 lets other users enter and create files there but not list it.
  EXPECT_EQ(mode(root / "metrics"), 0733u);
  EXPECT_EQ(mode(root / "metrics/metrics_user.db"), 0666u);
  EXPECT_EQ(mode(data / "metrics_system.db"), 0600u);

  (*made)->record(MetricEvent::AgentStart());
  // The privileged recorder writes the system store; the user store stays empty.
  EXPECT_EQ(RawDb(data / "metrics_system.db").query("SELECT count FROM metric_events_agg"), (Rows{{"1"}}));
  EXPECT_EQ(RawDb(root / "metrics/metrics_user.db").query("SELECT count(*) FROM metric_events_agg"),
            (Rows{{"0"}}));

  // The user store made there is what user mode opens.
  EXPECT_TRUE(recorder::init_in(true, data).has_value());
}

// Privileged init run as a non-root user fails with the privilege error before touching the file
// system, even where that user could have created the directories.
TEST(MetricsInitTest, PrivilegedModeIsRefusedToOtherUsersAndCreatesNothing) {
  ScratchDir root;
  // World-writable, so nobody could have created data and metrics here; the empty directory
  // afterwards shows that the refusal came first.
  ASSERT_EQ(::chmod(root.path().c_str(), 0777), 0);
  // As nobody, who could create the directories: the refusal comes first.
  const std::string text = pellux_testing::as_nobody([&] {
    const auto refused = recorder::init_in(false, root / "data");
    return refused ? std::string("succeeded") : to_string(refused.error());
  });
  EXPECT_EQ(text, "failed to open metrics store: init(System) requires root/admin privileges");
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

// metrics::init_in installs only the first recorder it makes: a later successful init is returned
// but not installed, and a failed init installs nothing.
TEST(MetricsInitTest, TheFirstSuccessfulInitIsInstalledAndStays) {
  ScratchDir root;
  ScratchDir other;
  for (const ScratchDir* dir : {&root, &other}) {
    // Each scratch directory plays the parent of a data dir, with the shared user store in its
    // metrics subdirectory.
    std::filesystem::create_directory(*dir / "metrics");
    ASSERT_TRUE(store::MetricsDb::create_user_store(*dir / "metrics").has_value());
  }
  in_fresh_process([&] {
    // Before any init, and after a failed one, events go nowhere.
    metrics::record(MetricEvent::AppOpen());
    ScratchDir empty;
    // An empty directory has no metrics store, so init fails and installs nothing.
    EXPECT_FALSE(metrics::init_in(true, empty / "data").has_value());
    metrics::record(MetricEvent::AppOpen());
    EXPECT_EQ(GLOBAL_RECORDER.get(), nullptr);

    auto first = metrics::init_in(true, root / "data");
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = metrics::init_in(true, other / "data");
    ASSERT_TRUE(second.has_value()) << second.error();
    // The slot still holds the first recorder after the second init.
    EXPECT_EQ(GLOBAL_RECORDER.get(), first->get());
    first->reset();  // the caller lets its share go; the installed recorder stays

    metrics::record(MetricEvent::AppOpen());
    // The event lands only in the first store; the second recorder, never installed, wrote
    // nothing.
    EXPECT_EQ(RawDb(root / "metrics/metrics_user.db").query("SELECT count FROM metric_events_agg"), (Rows{{"1"}}));
    EXPECT_EQ(RawDb(other / "metrics/metrics_user.db").query("SELECT count(*) FROM metric_events_agg"), (Rows{{"0"}}));
  });
}

}  // namespace
}  // namespace zorv_pellux_common::metrics
