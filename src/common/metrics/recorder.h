// The metrics recorder over the store: opening it (metrics::init) and the
// recorder that writes each event as one row (SyncRecorder).
//
// Code that only records events includes common/metrics/record.h, which this
// header includes too.
//
// metrics::init opens the store and installs the first recorder it makes; the
// GUI module and the posture agent call it in user mode and, on failure, log
// the error and run without metrics.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "common/base/clock.h"
#include "common/metrics/catalogue.h"
#include "common/metrics/record.h"
#include "common/metrics/store.h"

struct sqlite3_stmt;

namespace zorv_pellux_common::metrics {

struct MetricsInitError {
  enum class Kind { StoreNotFound, OpenFailed };
  Kind kind = Kind::OpenFailed;
  std::string detail;  // OpenFailed only
};

// "metrics store not found (daemon not running?)",
// "failed to open metrics store: <detail>".
std::string to_string(const MetricsInitError& e);
std::ostream& operator<<(std::ostream& os, const MetricsInitError& e);

// Opens the store anew and makes a recorder over it (recorder::init); the first
// recorder made in the process is installed in GLOBAL_RECORDER, later ones are
// only returned. User mode opens the existing machine-wide user store and never
// creates it; the other mode is the privileged start (root only), which creates
// the directories and stores and records into the system store.
std::expected<std::shared_ptr<MetricsRecorder>, MetricsInitError> init(bool user_mode);
// The lower-level form: the stores lie in and beside `data_dir` instead of the
// fixed data directory.
std::expected<std::shared_ptr<MetricsRecorder>, MetricsInitError> init_in(bool user_mode,
                                                                          const std::filesystem::path& data_dir);

namespace recorder {

// Rows expire 3 days after they were last written.
inline constexpr std::chrono::seconds kExpiry{259'200};

// The statements the recorder runs for an aggregated metric and for a raw
// analytics event (the benchmark runs the same through bare SQLite calls).
extern const char kMetricAggSql[];
extern const char kAnalyticsRawSql[];

// A recorder over the store of the given mode; nothing is installed.
std::expected<std::shared_ptr<MetricsRecorder>, MetricsInitError> init(bool user_mode);
std::expected<std::shared_ptr<MetricsRecorder>, MetricsInitError> init_in(bool user_mode,
                                                                          const std::filesystem::path& data_dir);

// The event's dimensions as "Key=Value" pairs joined by "," (no escaping);
// empty for an event without dimensions.
std::string format_dims_key(const MetricEvent& event);

// `fields` (an object) with "logEventId" set to a random signed 64-bit
// integer, drawn from a per-thread generator seeded by the operating system.
nlohmann::json with_log_event_id(nlohmann::json fields);

// RFC 3339 in UTC: "2026-12-14T09:03:53+00:00", with a fraction of 3, 6 or 9
// digits only when the time has one ("...:53.120+00:00").
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// The recorder: one store connection, used by one caller at a time; each
// event is one autocommit statement on the caller's thread. A write that
// fails (store locked beyond the busy time-out, store full, table missing) is
// logged as a warning and the event is lost.
//
// A call's whole wait, for the connection behind other callers and then for
// the store's lock, ends by one deadline: its start plus the busy time-out
// (5000 ms), or less through record_within. Callers queued behind an insert
// that another process keeps waiting therefore give up at about the same time
// as it does, each with its own warning, instead of 5 s after each other.
// Waiting is measured and done by `clock`. A thread that re-enters the
// recorder while recording (a crash report from inside a write) has its event
// dropped.
class SyncRecorder final : public MetricsRecorder {
 public:
  // `clock` gives the wall time of each event and measures the waits.
  SyncRecorder(store::MetricsDb db, std::shared_ptr<const Clock> clock);
  ~SyncRecorder() override;
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;

  void record(MetricEvent event) noexcept override;
  void record_within(MetricEvent event, std::chrono::milliseconds patience, std::stop_token stop) noexcept override;

 private:
  enum Statement { kMetricAgg, kAnalyticsAgg, kAnalyticsRaw, kStatementCount };
  void write(const MetricEvent& event, std::chrono::milliseconds patience, const std::stop_token& stop);
  bool take_connection(Clock::time_point deadline, const std::stop_token& stop);
  void give_back_connection();
  sqlite3_stmt* statement(Statement which, std::string& error);
  // SQLite's busy handler: waits in short steps until the holder's deadline.
  static int keep_waiting(void* self, int attempts) noexcept;

  std::shared_ptr<const Clock> clock_;
  std::mutex mu_;
  std::condition_variable connection_returned_;
  bool connection_in_use_ = false;  // guarded by mu_

  // Used only by the caller holding the connection.
  store::MetricsDb db_;
  // Prepared on first use and kept for the connection's life.
  sqlite3_stmt* statements_[kStatementCount] = {};
  Clock::time_point holder_deadline_{};
  const std::stop_token* holder_stop_ = nullptr;
};

}  // namespace recorder

}  // namespace zorv_pellux_common::metrics
