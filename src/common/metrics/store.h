// The metrics store files: SQLite databases that processes write metric and
// analytics rows into and that the VPN daemon reads and publishes.
//
// The user store "metrics_user.db" lies in the shared metrics directory, one
// file for the whole machine that every user's GUI module and posture agent
// write into; they only open it (open_user_for_write) and run without metrics
// when it is missing. The creating operations (create_user_store,
// open_system) belong to the privileged start of the recorder.
//
// Every store is capped at 83,886,080 bytes: the connection may not grow the
// database beyond that many bytes of pages, and a user store file already
// larger is not opened.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>

#include "common/base/io_error.h"

struct sqlite3;

namespace zorv_pellux_common::metrics::store {

inline constexpr std::uint64_t kMaxStoreBytes = 83'886'080;  // 80 MiB
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr std::string_view kUserStoreName = "metrics_user.db";
inline constexpr std::string_view kSystemStoreName = "metrics_system.db";

struct StoreError {
  enum class Kind { Sqlite, NotFound, Symlink, Io };

  Kind kind = Kind::Sqlite;
  // Sqlite: SQLite's message for the failure; NotFound, Symlink: the path.
  std::string detail;
  // Io only.
  IoError io;

  static StoreError sqlite(std::string message);
  static StoreError not_found(const std::filesystem::path& path);
  static StoreError symlink(const std::filesystem::path& path);
  static StoreError from_io(IoError error);
};

// "sqlite error: <message>", "store not found: <path>",
// "symlink detected at path: <path>", "io error: <error>".
std::string to_string(const StoreError& e);
std::ostream& operator<<(std::ostream& os, const StoreError& e);

// /Library/Application Support/OvraVPNClient/data: the data directory that
// holds the system store.
std::filesystem::path data_dir();

// The shared metrics directory: the parent of the data directory joined with
// "metrics" (/Library/Application Support/OvraVPNClient/metrics).
std::expected<std::filesystem::path, StoreError> shared_metrics_dir();
// The lower-level form: the shared metrics directory beside `data_dir`.
std::expected<std::filesystem::path, StoreError> shared_metrics_dir_of(const std::filesystem::path& data_dir);

// One open store: owns its SQLite connection (opened read-write, extended
// result codes on, busy time-out 5000 ms) and closes it when dropped. Not for
// use by two threads at once.
class MetricsDb {
 public:
  // Opens the existing user store in `shared_dir` for writing, never creating
  // it: NotFound when it is missing (a dangling link included), Symlink when
  // it is a link, Io when it is larger than the cap. The schema is not run.
  static std::expected<MetricsDb, StoreError> open_user_for_write(const std::filesystem::path& shared_dir);
  // Creates the user store in `shared_dir` (mode 0666) when missing and opens
  // it with pragmas and schema. An existing store is opened as it is.
  static std::expected<MetricsDb, StoreError> create_user_store(const std::filesystem::path& shared_dir);
  // Opens or creates the system store in `data_dir`, mode 0600.
  static std::expected<MetricsDb, StoreError> open_system(const std::filesystem::path& data_dir);
  // Opens or creates `file` with pragmas and schema; existing rows are kept.
  static std::expected<MetricsDb, StoreError> open_or_create(const std::filesystem::path& file);

  // WAL journal, synchronous NORMAL, busy time-out 5000 ms, checkpoint every
  // 1000 pages, and max_page_count set so that the pages stay within the cap.
  static std::expected<void, StoreError> apply_pragmas(sqlite3* connection);
  // Refuses a path that is a symbolic link or cannot be examined; a failed
  // canonical-path check is only logged at debug level.
  static std::expected<void, StoreError> validate_store_path(const std::filesystem::path& path);

  MetricsDb(MetricsDb&& other) noexcept;
  MetricsDb& operator=(MetricsDb&& other) noexcept;
  MetricsDb(const MetricsDb&) = delete;
  MetricsDb& operator=(const MetricsDb&) = delete;
  ~MetricsDb();

  sqlite3* connection() const noexcept { return db_; }

 private:
  explicit MetricsDb(sqlite3* db) : db_(db) {}
  static std::expected<MetricsDb, StoreError> open_connection(const std::filesystem::path& file, int extra_flags);
  static std::expected<MetricsDb, StoreError> open_or_create_with(const std::filesystem::path& file,
                                                                 int extra_flags);

  sqlite3* db_ = nullptr;
};

// The message of the connection's last failure.
std::string sqlite_message(sqlite3* connection);

}  // namespace zorv_pellux_common::metrics::store
