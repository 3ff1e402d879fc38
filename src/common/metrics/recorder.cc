/*
 * Opens the metrics store and writes each catalogue event to it through SyncRecorder, as one
 * SQLite insert or upsert. init_in either opens the shared user store or, as root, creates the
 * directories and the user store and then opens the system store; the outer init_in also offers
 * the result to GLOBAL_RECORDER. write builds the dimension key, JSON texts and timestamps, takes
 * the single connection before a deadline, and picks one of three cached statements by destination
 * and aggregation. It then binds and runs that statement. keep_waiting replaces SQLite's busy
 * handler, so the same deadline and stop token also bound lock waits inside the step.
 */
#include "common/metrics/recorder.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <random>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "common/base/fd_io.h"
#include "common/log/log.h"
#include "common/base/path_security.h"
#include "common/base/system_info.h"
#include "common/base/text.h"

namespace zorv_pellux_common::metrics {

namespace recorder {

// Aggregated metrics: one row per event and dimension key.
constexpr char kMetricAggSql[] =
    "INSERT INTO metric_events_agg (metric_id, dims_key, value, count, min, max, timestamp, expiration, app_version)\n"
    "  VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7, ?8)\n"
    "  ON CONFLICT(metric_id, dims_key) DO UPDATE SET\n"
    "    value = value + excluded.value,\n"
    "    count = count + 1,\n"
    "    min = CASE WHEN excluded.min IS NOT NULL AND (min IS NULL OR excluded.min < min) THEN excluded.min ELSE min END,\n"
    "    max = CASE WHEN excluded.max IS NOT NULL AND (max IS NULL OR excluded.max > max) THEN excluded.max ELSE max END,\n"
    "    timestamp = excluded.timestamp,\n"
    "    expiration = excluded.expiration";

// Raw analytics: one row per occurrence.
constexpr char kAnalyticsRawSql[] =
    "INSERT INTO analytics_events (metric_id, fields_json, timestamp, expiration, app_version)\n"
    "  VALUES (?1, ?2, ?3, ?4, ?5)";

}  // namespace recorder

namespace {

constexpr std::string_view kTarget = "zorv_pellux_common::metrics::recorder";


// statement() indexes this array by its Statement argument, so the entries must stay in that
// enumeration's order: metric aggregate, grouped analytics, raw analytics.
constexpr const char* kStatementSql[] = {
    recorder::kMetricAggSql,
    // Grouped analytics: one row per event and group key.
    "INSERT INTO analytics_events_agg (metric_id, group_key, value, count, last_fields_json, first_fields_json, "
    "timestamp, expiration, app_version)\n"
    "  VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7, ?8)\n"
    "  ON CONFLICT(metric_id, group_key) DO UPDATE SET\n"
    "    value = value + excluded.value,\n"
    "    count = count + 1,\n"
    "    last_fields_json = excluded.last_fields_json,\n"
    "    timestamp = excluded.timestamp,\n"
    "    expiration = excluded.expiration",
    recorder::kAnalyticsRawSql,
};

// Set while this thread is inside SyncRecorder::record.
thread_local bool t_recording = false;

std::string compact_json(const nlohmann::json& j) {
  // Invalid UTF-8 in a text field is replaced rather than failing the event.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Gives each thread its own generator, seeded once with 512 bits. A short getrandom read adds to
// got, and the loop asks for the rest. A failed or empty read abandons the partial seed and
// refills all sixteen words from std::random_device instead.
std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator = [] {
    std::array<std::uint32_t, 16> seed{};
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(seed.data());
    while (got < sizeof seed) {
      const ssize_t n = retry_on_eintr([&] { return ::getrandom(bytes + got, sizeof seed - got, 0); });
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else {
        std::random_device device;  // the kernel's generator by another road
        for (auto& word : seed) word = device();
        break;
      }
    }
    std::seed_seq sequence(seed.begin(), seed.end());
    return std::mt19937_64(sequence);
  }();
  return generator;
}

// The 64-bit unsigned draw is converted to signed, so roughly half of the ids are negative.
std::int64_t draw_log_event_id() { return static_cast<std::int64_t>(thread_generator()()); }

// Writes the event's log fields (and the log event id when given) as the
// compact JSON object that nlohmann::json would write, keys in byte order,
// without building the object first. Gives up, returning false, for what it
// does not write itself: numbers and texts that are not valid UTF-8.
bool write_fields_json(const MetricEvent& event, const std::int64_t* log_event_id, std::string& out) {
  // Points at a field by index, so that sorting the entries moves no field values.
  struct Entry {
    std::string_view key;
    int field;  // -1: the log event id
  };
  const auto infos = event.entry().fields();
  // One slot per field plus one for the log event id; this relies on no entry having more than
  // kMaxEventFields fields.
  std::array<Entry, kMaxEventFields + 1> entries;
  std::size_t n = 0;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const FieldValue& v = event.fields()[i];
    // A double field makes the caller build the text through nlohmann::json, whose number format
    // this code does not copy.
    if (std::holds_alternative<double>(v)) return false;
    // Invalid UTF-8 also goes to the fallback, where compact_json replaces it instead of copying
    // raw bytes.
    if (const auto* t = std::get_if<std::string>(&v); t != nullptr && !text::is_valid_utf8(*t)) return false;
    entries[n++] = {infos[i].json_key, static_cast<int>(i)};
  }
  // "logEventId" takes part in the sort like any field key, so it lands between neighbouring keys
  // in byte order.
  if (log_event_id != nullptr) entries[n++] = {"logEventId", -1};
  // Insertion sort: at most eight entries, mostly in order already.
  for (std::size_t i = 1; i < n; ++i) {
    // Sorts by raw bytes, the same order std::map gives the nlohmann object, so both paths produce
    // identical text.
    for (std::size_t j = i; j > 0 && entries[j].key < entries[j - 1].key; --j) std::swap(entries[j], entries[j - 1]);
  }

  static constexpr char kHex[] = "0123456789abcdef";
  const auto append_string = [&out](std::string_view text) {
    out += '"';
    for (char c : text) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
          } else {
            out += c;
          }
      }
    }
    out += '"';
  };

  // Overwrites whatever the caller's buffer held, so a buffer is never appended to.
  out.clear();
  out += '{';
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    append_string(entries[i].key);
    out += ':';
    if (entries[i].field < 0) {
      // The id is written as a bare decimal number, with a minus sign when negative.
      out += std::to_string(*log_event_id);
      continue;
    }
    const FieldValue& v = event.fields()[static_cast<std::size_t>(entries[i].field)];
    if (const auto* t = std::get_if<std::string>(&v)) {
      append_string(*t);
    } else {
      append_string(dimensions::value_text(std::get<dimensions::EnumValue>(v)));
    }
  }
  out += '}';
  return true;
}

// Binds the parameters in order (1-based); texts stay owned by the caller
// until the statement has run.
class Binder {
 public:
  // Binds 1-based parameters in call order, so the calls must follow the ?N order of the
  // statement's SQL.
  explicit Binder(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Binder& integer(std::int64_t v) { return check(sqlite3_bind_int64(stmt_, ++index_, v)); }
  Binder& real(double v) { return check(sqlite3_bind_double(stmt_, ++index_, v)); }
  Binder& null() { return check(sqlite3_bind_null(stmt_, ++index_)); }
  Binder& real_or_null(bool present, double v) { return present ? real(v) : null(); }
  Binder& text(std::string_view v) {
    // SQLITE_STATIC lets SQLite keep the pointer without copying, so the text must stay alive
    // until sqlite3_step returns.
    return check(sqlite3_bind_text64(stmt_, ++index_, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  bool ok() const { return rc_ == SQLITE_OK; }

 private:
  // Keeps the first failing return code; later binds still run, but ok() reports that first
  // failure.
  Binder& check(int rc) {
    if (rc_ == SQLITE_OK) rc_ = rc;
    return *this;
  }
  sqlite3_stmt* stmt_;
  int index_ = 0;
  int rc_ = SQLITE_OK;
};

}  // namespace

// A missing store gets a fixed message; any other failure carries its detail.
std::string to_string(const MetricsInitError& e) {
  if (e.kind == MetricsInitError::Kind::StoreNotFound) return "metrics store not found (daemon not running?)";
  return "failed to open metrics store: " + e.detail;
}

std::ostream& operator<<(std::ostream& os, const MetricsInitError& e) { return os << to_string(e); }

// Uses the default data directory from store::data_dir().
std::expected<std::shared_ptr<MetricsRecorder>, MetricsInitError> init(bool user_mode) {
  return init_in(user_mode, store::data_dir());
}

std::expected<std::shared_ptr<MetricsRecorder>, MetricsInitError> init_in(bool user_mode,
                                                                          const std::filesystem::path& data_dir) {
  auto made = recorder::init_in(user_mode, data_dir);
  // The new recorder is returned whether or not install accepted it; if one was installed before,
  // record() keeps sending events to that one.
  if (made) GLOBAL_RECORDER.install(*made);  // a recorder installed earlier stays
  return made;
}

namespace recorder {
namespace {

MetricsInitError open_failed(std::string detail) {
  return {MetricsInitError::Kind::OpenFailed, std::move(detail)};
}

}  // namespace

// Builds a recorder without installing it in GLOBAL_RECORDER.
std::expected<std::shared_ptr<MetricsRecorder>, MetricsInitError> init(bool user_mode) {
  return init_in(user_mode, store::data_dir());
}

// In user mode only an existing shared store is opened, and a missing one is reported as
// StoreNotFound rather than as an open failure. System mode requires uid 0, then creates or
// repairs the data directory, creates the user-writable shared directory, and creates the user
// store there. Only then does it open the system store it records into.
std::expected<std::shared_ptr<MetricsRecorder>, MetricsInitError> init_in(bool user_mode,
                                                                          const std::filesystem::path& data_dir) {
  using store::MetricsDb;
  using store::StoreError;
  if (user_mode) {
    auto shared_dir = store::shared_metrics_dir_of(data_dir);
    if (!shared_dir) return std::unexpected(open_failed("failed to resolve shared metrics dir: " + to_string(shared_dir.error())));
    auto db = MetricsDb::open_user_for_write(*shared_dir);
    if (!db) {
      if (db.error().kind == StoreError::Kind::NotFound) {
        return std::unexpected(MetricsInitError{MetricsInitError::Kind::StoreNotFound, {}});
      }
      return std::unexpected(open_failed(to_string(db.error())));
    }
    return std::make_shared<SyncRecorder>(std::move(*db), real_clock());
  }

  if (::getuid() != 0) return std::unexpected(open_failed("init(System) requires root/admin privileges"));
  if (auto r = path_security::create_or_repair_secure_dir(data_dir.native()); !r) {
    return std::unexpected(open_failed("failed to create data dir: " + to_string(r.error())));
  }
  auto shared_dir = store::shared_metrics_dir_of(data_dir);
  if (!shared_dir) return std::unexpected(open_failed("failed to resolve shared metrics dir: " + to_string(shared_dir.error())));
  if (auto r = path_security::create_user_writable_dir(shared_dir->native()); !r) {
    return std::unexpected(open_failed("failed to create shared metrics dir: " + to_string(r.error())));
  }
  if (auto user_store = MetricsDb::create_user_store(*shared_dir); !user_store) {
    return std::unexpected(open_failed("failed to create user store: " + to_string(user_store.error())));
  }  // the user store's connection closes here
  auto system_store = MetricsDb::open_system(data_dir);
  if (!system_store) return std::unexpected(open_failed("failed to open system store: " + to_string(system_store.error())));
  return std::make_shared<SyncRecorder>(std::move(*system_store), real_clock());
}

// Joins the sorted dimension pairs as key=value with commas, e.g.
// "AddressFamily=IPv6,Reason=OsError,RouteKind=Exclude". It is empty for an event with no
// enumeration fields, so all such events share one row per metric.
std::string format_dims_key(const MetricEvent& event) {
  std::string key;
  for (const Dimension& d : event.dimensions()) {
    if (!key.empty()) key += ',';
    key += d.key;
    key += '=';
    key += d.value;
  }
  return key;
}

// Anything that is not an object is replaced by an empty object before the random id is added.
nlohmann::json with_log_event_id(nlohmann::json fields) {
  if (!fields.is_object()) fields = nlohmann::json::object();
  fields["logEventId"] = static_cast<std::int64_t>(thread_generator()());
  return fields;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Calendar arithmetic by hand: this runs twice per recorded event, and
  // neither gmtime (which takes the time-zone lock) nor fmt is needed for it.
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  // floor rather than truncation keeps in_day non-negative for times before the epoch.
  const auto day = floor<days>(since_epoch);
  const year_month_day date{sys_days(day)};
  const auto in_day = since_epoch - day;
  const auto secs_of_day = floor<seconds>(in_day);
  const auto nanos = (in_day - secs_of_day).count();
  const auto sod = secs_of_day.count();

  char buf[48];
  char* p = buf;
  // Writes exactly width digits, right to left with leading zeros; digits above that width are
  // dropped.
  const auto put = [&p](long long v, int width) {
    for (int i = width - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += width;
  };
  put(static_cast<int>(date.year()), 4);
  *p++ = '-';
  put(static_cast<unsigned>(date.month()), 2);
  *p++ = '-';
  put(static_cast<unsigned>(date.day()), 2);
  *p++ = 'T';
  put(sod / 3600, 2);
  *p++ = ':';
  put(sod / 60 % 60, 2);
  *p++ = ':';
  put(sod % 60, 2);
  // The fraction is written with 3, 6 or 9 digits, the fewest that lose nothing: 1.5 s after
  // midnight gives "00:00:01.500", and a whole second gets no fraction.
  if (nanos != 0) {
    *p++ = '.';
    if (nanos % 1'000'000 == 0) {
      put(nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      put(nanos / 1'000, 6);
    } else {
      put(nanos, 9);
    }
  }
  for (char c : std::string_view("+00:00")) *p++ = c;
  return std::string(buf, p);
}

// ---- SyncRecorder --------------------------------------------------------------

namespace {

// The connection's fixed busy time-out, used here both as the default patience and as the cap on
// any patience.
constexpr std::chrono::milliseconds kBusyTimeout{store::kBusyTimeoutMs};

// The steps of SQLite's own busy handler: short at first, for a writer that
// is about to finish, then a tenth of a second.
constexpr std::chrono::milliseconds kBusySteps[] = {
    std::chrono::milliseconds(1),  std::chrono::milliseconds(2),  std::chrono::milliseconds(5),
    std::chrono::milliseconds(10), std::chrono::milliseconds(15), std::chrono::milliseconds(20),
    std::chrono::milliseconds(25), std::chrono::milliseconds(25), std::chrono::milliseconds(25),
    std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

}  // namespace

// SQLite keeps this pointer, so the handler is valid only while this object lives at this address.
SyncRecorder::SyncRecorder(store::MetricsDb db, std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), db_(std::move(db)) {
  // In place of the connection's fixed busy time-out: the same length, but
  // counted from the start of the call, so that it includes the wait for the
  // connection behind other callers.
  if (db_.connection() != nullptr) sqlite3_busy_handler(db_.connection(), &SyncRecorder::keep_waiting, this);
}

// The destructor body runs before the members are destroyed, so the statements are finalized
// before db_ releases its connection. Null slots, which were never prepared, are no-ops for
// sqlite3_finalize.
SyncRecorder::~SyncRecorder() {
  for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
}

// Returning 0 makes SQLite stop waiting and fail with SQLITE_BUSY; returning 1 retries the lock.
// Attempts past the table keep the last 100 ms step, and a sleep never runs past the deadline:
// attempt 11 with 30 ms left sleeps 30 ms. holder_deadline_ and holder_stop_ belong to the write
// currently holding the connection.
int SyncRecorder::keep_waiting(void* self, int attempts) noexcept {
  // Called by SQLite on the thread that holds the connection; nothing may
  // throw through it.
  try {
    auto* recorder = static_cast<SyncRecorder*>(self);
    if (recorder->holder_stop_ != nullptr && recorder->holder_stop_->stop_requested()) return 0;
    const Clock& clock = *recorder->clock_;
    const Clock::duration left = recorder->holder_deadline_ - clock.now();
    if (left <= Clock::duration::zero()) return 0;
    constexpr int kLastStep = static_cast<int>(std::size(kBusySteps)) - 1;
    const Clock::duration step = kBusySteps[std::clamp(attempts, 0, kLastStep)];
    clock.sleep_for(std::min(step, left));
    return 1;
  } catch (...) {
    return 0;
  }
}

// The stop callback is registered before mu_ is locked. A token that is already stopped runs the
// callback at once in this thread, and that callback locks mu_, so locking first would deadlock.
bool SyncRecorder::take_connection(Clock::time_point deadline, const std::stop_token& stop) {
  // A stop ends the wait at once: its call-back wakes the waiters.
  std::stop_callback wake_on_stop(stop, [this] {
    std::lock_guard lock(mu_);
    connection_returned_.notify_all();
  });
  std::unique_lock lock(mu_);
  const bool free = wait_until(connection_returned_, lock, *clock_, deadline,
                               [&] { return !connection_in_use_ || stop.stop_requested(); });
  // Fails on timeout, and also when a stop woke the wait while the connection is still in use. A
  // free connection is taken even after a stop; keep_waiting then gives up on the first busy lock.
  if (!free || connection_in_use_) return false;
  connection_in_use_ = true;
  return true;
}

// The flag is cleared under the lock, and waiters are notified after it is released.
void SyncRecorder::give_back_connection() {
  {
    std::lock_guard lock(mu_);
    connection_in_use_ = false;
  }
  // Every waiter: one woken alone may be leaving at its deadline.
  connection_returned_.notify_all();
}

// Prepares each statement on first use and keeps it for the recorder's life, hence
// SQLITE_PREPARE_PERSISTENT. On failure the error text is filled in and the slot stays null.
sqlite3_stmt* SyncRecorder::statement(Statement which, std::string& error) {
  sqlite3_stmt*& stmt = statements_[which];
  if (stmt == nullptr &&
      sqlite3_prepare_v3(db_.connection(), kStatementSql[which], -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
          SQLITE_OK) {
    error = store::sqlite_message(db_.connection());
    sqlite3_finalize(stmt);
    stmt = nullptr;  // prepared again next time: the table may have appeared
  }
  return stmt;
}

// Plain record waits up to the full busy time-out and cannot be stopped.
void SyncRecorder::record(MetricEvent event) noexcept { record_within(std::move(event), kBusyTimeout, {}); }

// Every exception is caught here because the function is noexcept; one escaping would end the
// process. Exceptions of other types are swallowed without a log line.
void SyncRecorder::record_within(MetricEvent event, std::chrono::milliseconds patience, std::stop_token stop) noexcept {
  // A thread that comes back in here while recording (a crash report raised
  // inside a write) would wait for a connection it holds itself.
  if (t_recording) return;
  // t_recording is cleared only after write returns or its exception is caught, so the guard
  // covers the whole write.
  t_recording = true;
  try {
    write(event, patience, stop);
  } catch (const std::exception& e) {
    try {
      logging::warn(kTarget, "Failed to record metric", logging::field("error", std::string_view(e.what())),
                    logging::field("metric", event.name()));
    } catch (...) {
    }
  } catch (...) {
  }
  t_recording = false;
}

void SyncRecorder::write(const MetricEvent& event, std::chrono::milliseconds patience, const std::stop_token& stop) {
  const Clock::time_point started = clock_->now();
  // A negative patience counts as zero, and one above kBusyTimeout is cut to it. The same deadline
  // bounds both the wait for the connection and SQLite's lock waits.
  const Clock::time_point deadline = started + std::clamp(patience, std::chrono::milliseconds::zero(), kBusyTimeout);

  const std::string_view name = event.name();
  logging::debug(kTarget, "Recording metric event", logging::field("metric", name),
                 logging::debug_field("event", event));

  const MetricDestination destination = event.destination();
  const MetricAggregation aggregation = event.aggregation();
  const double value = event.value();
  // Stored once, a NaN or infinity would fix an aggregated row at that value
  // (or make every later update of it fail) until the row expires.
  const bool aggregated =
      destination == MetricDestination::LumetraMetrics || aggregation == MetricAggregation::GroupedAnalytics;
  // Only aggregated rows are protected; a raw analytics row may still store its fields, because it
  // keeps no running sums.
  if (aggregated && !std::isfinite(value)) {
    logging::warn(kTarget, "Dropping metric event with a non-finite value", logging::field("metric", name),
                  logging::field("value", debug_number(value)));
    return;
  }

  // Prepare everything but the statement before taking the connection.
  const std::string dims_key = destination == MetricDestination::LumetraMetrics ||
                                       aggregation == MetricAggregation::GroupedAnalytics
                                   ? format_dims_key(event)
                                   : std::string();
  std::string fields_json;
  std::string fields_json_with_id;
  if (destination == MetricDestination::LumetraLogs) {
    const std::int64_t log_event_id = draw_log_event_id();
    const bool grouped = aggregation == MetricAggregation::GroupedAnalytics;
    // A grouped event needs two texts, one without and one with the id. If the direct writer gives
    // up on either, both are rebuilt below through nlohmann, so the two texts always come from the
    // same path.
    const bool written_directly = (!grouped || write_fields_json(event, nullptr, fields_json)) &&
                                  write_fields_json(event, &log_event_id, fields_json_with_id);
    if (!written_directly) {
      // An event with no log fields is written as an object holding only logEventId.
      nlohmann::json fields = event.log_fields().value_or(nlohmann::json::object());
      if (grouped) fields_json = compact_json(fields);
      fields["logEventId"] = log_event_id;
      fields_json_with_id = compact_json(fields);
    }
  }
  const std::string& app_version = app_version::VERSION();

  std::string error;
  // Without the connection the event is lost, and the time actually waited goes into the warning.
  if (!take_connection(deadline, stop)) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started);
    error = fmt::format("gave up after {} ms waiting for the store connection", waited.count());
  } else {
    // Clears holder_stop_ and returns the connection on every exit from this block, including a
    // throw. holder_stop_ is cleared first because it points at this call's stop token.
    struct GiveBack {
      SyncRecorder& recorder;
      ~GiveBack() {
        recorder.holder_stop_ = nullptr;
        recorder.give_back_connection();
      }
    } give_back{*this};
    // Set only once the connection is held, so keep_waiting reads this call's deadline and token
    // during the step.
    holder_deadline_ = deadline;
    holder_stop_ = &stop;

    // Timestamps are taken after the connection is held, so they record when the row was written
    // rather than when the call began.
    const auto now = clock_->wall_now();
    const std::string timestamp = rfc3339_utc(now);
    const std::string expiration = rfc3339_utc(now + kExpiry);

    // LumetraMetrics picks the metric aggregate whatever the aggregation; otherwise
    // GroupedAnalytics picks the grouped table, and every other event gets a raw row.
    Statement which = kAnalyticsRaw;
    if (destination == MetricDestination::LumetraMetrics) {
      which = kMetricAgg;
    } else if (aggregation == MetricAggregation::GroupedAnalytics) {
      which = kAnalyticsAgg;
    }

    sqlite3_stmt* stmt = statement(which, error);
    if (stmt != nullptr) {
      Binder bind(stmt);
      bind.integer(event.metric_id());
      switch (which) {
        case kMetricAgg: {
          // min and max are bound only for Stats aggregation; otherwise they are NULL, and the SQL
          // CASE keeps the stored value.
          const bool stats = aggregation == MetricAggregation::Stats;
          bind.text(dims_key).real(value).real_or_null(stats, value).real_or_null(stats, value);
          break;
        }
        case kAnalyticsAgg:
          // ?4 (last_fields_json) gets the fields without an id and ?5 (first_fields_json) the
          // fields with one. On conflict only last_fields_json is replaced, so the row keeps the
          // first occurrence's id.
          bind.text(dims_key).real(value).text(fields_json).text(fields_json_with_id);
          break;
        default:
          bind.text(fields_json_with_id);
          break;
      }
      // Every parameter is bound again on each call: 8 for both aggregates and 5 for raw rows.
      // Stale pointers left from the previous call are therefore never stepped.
      bind.text(timestamp).text(expiration).text(app_version);

      sqlite3* db = db_.connection();
      // Any result other than SQLITE_DONE counts as a failure, including SQLITE_BUSY once
      // keep_waiting has given up. The message is read from the connection.
      if (!bind.ok() || sqlite3_step(stmt) != SQLITE_DONE) {
        error = to_string(store::StoreError::sqlite(store::sqlite_message(db)));
      }
      // The reset runs after failures too, so the cached statement can be stepped again next time.
      // It does not clear the bindings.
      sqlite3_reset(stmt);
    } else {
      // A failed prepare leaves its SQLite message in error, which is wrapped here as a store
      // error.
      error = to_string(store::StoreError::sqlite(std::move(error)));
    }
  }

  // Each failed write logs one warning, and the event is not retried.
  if (!error.empty()) {
    logging::warn(kTarget, "Failed to record metric", logging::field("error", error), logging::field("metric", name));
  }
}

}  // namespace recorder
}  // namespace zorv_pellux_common::metrics
