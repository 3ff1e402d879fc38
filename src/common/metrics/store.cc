/*
 * Opens and creates the SQLite metric stores: a user store in the shared metrics directory and a
 * system store in the data directory, each held by a MetricsDb that owns one connection. Every
 * opener goes through open_connection, which wraps the handle at once so any later failure closes
 * it, and then apply_pragmas, which caps the file size by page count; the creating paths also run
 * kSchema. The user and system openers first check the path with lstat through validate_store_path
 * to refuse symbolic links, and both user-store openers add SQLITE_OPEN_NOFOLLOW. Failures come
 * back as StoreError values inside std::expected.
 */
#include "common/metrics/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "common/base/fd_io.h"
#include "common/log/log.h"
#include "common/base/path_security.h"
#include "common/base/paths.h"
#include "common/base/text.h"
#include "common/base/unique_fd.h"

namespace zorv_pellux_common::metrics::store {
namespace {

// Logging target passed to every debug message in this file.
constexpr std::string_view kTarget = "zorv_pellux_common::metrics::store";

// NOMUTEX: a connection is only ever used under the recorder's own lock. The
// library-wide threading mode is left alone; other code in the process (the
// GUI module's host) may share the library.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

// Every user can create files in the shared metrics directory, so a link
// swapped in for the user store after our checks must not be followed.
constexpr int kUserStoreExtraFlags = SQLITE_OPEN_NOFOLLOW;

// Run as one batch by exec, which stops at the first failing statement; the "--" parts are SQL
// comments.
constexpr const char* kPragmaBatch =
    "PRAGMA journal_mode=WAL; -- write-ahead log for concurrent readers\n"
    "PRAGMA synchronous=NORMAL; -- durability tradeoff: safe with WAL\n"
    "PRAGMA busy_timeout=5000; -- wait 5s on lock contention\n"
    "PRAGMA wal_autocheckpoint=1000; -- checkpoint after 1000 pages\n";

// Applied only by open_user_for_write, after apply_pragmas.
constexpr const char* kUserStoreHardening =
    "PRAGMA trusted_schema=OFF; -- reject untrusted views/triggers/virtual tables\n"
    "PRAGMA cell_size_check=ON; -- detect page-level corruption early\n";

// IF NOT EXISTS lets this run on every open without touching existing rows. The UNIQUE pairs keep
// one aggregate row per (metric_id, dims_key) or (metric_id, group_key), while analytics_events
// has no such constraint, so each event is its own row.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS metric_events_agg ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "metric_id INTEGER NOT NULL, "
    "dims_key TEXT NOT NULL DEFAULT '', "
    "value REAL NOT NULL DEFAULT 1.0, "
    "count INTEGER NOT NULL DEFAULT 1, "
    "min REAL, "
    "max REAL, "
    "timestamp TEXT NOT NULL, "
    "expiration TEXT NOT NULL, "
    "app_version TEXT NOT NULL, "
    "UNIQUE(metric_id, dims_key));\n"
    "CREATE TABLE IF NOT EXISTS analytics_events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "metric_id INTEGER NOT NULL, "
    "fields_json TEXT, "
    "timestamp TEXT NOT NULL, "
    "expiration TEXT NOT NULL, "
    "app_version TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS analytics_events_agg ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "metric_id INTEGER NOT NULL, "
    "group_key TEXT NOT NULL DEFAULT '', "
    "value REAL NOT NULL DEFAULT 1.0, "
    "count INTEGER NOT NULL DEFAULT 1, "
    "last_fields_json TEXT, "
    "first_fields_json TEXT, "
    "timestamp TEXT NOT NULL, "
    "expiration TEXT NOT NULL, "
    "app_version TEXT NOT NULL, "
    "UNIQUE(metric_id, group_key));\n";

// Paths are not guaranteed to be valid UTF-8, so invalid bytes are replaced rather than rejected;
// used for log fields and error details.
std::string path_text(const std::filesystem::path& path) { return text::utf8_lossy(path.native()); }

// sqlite3_exec runs every semicolon-separated statement in `sql`, so a failure part-way leaves the
// earlier statements applied.
std::expected<void, StoreError> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(StoreError::sqlite(sqlite_message(db)));
  }
  return {};
}

}  // namespace

// Only the Sqlite, NotFound and Symlink kinds fill `detail`; only the Io kind fills `io`.
StoreError StoreError::sqlite(std::string message) { return {Kind::Sqlite, std::move(message), {}}; }
StoreError StoreError::not_found(const std::filesystem::path& path) { return {Kind::NotFound, path_text(path), {}}; }
StoreError StoreError::symlink(const std::filesystem::path& path) { return {Kind::Symlink, path_text(path), {}}; }
StoreError StoreError::from_io(IoError error) { return {Kind::Io, {}, std::move(error)}; }

std::string to_string(const StoreError& e) {
  switch (e.kind) {
    case StoreError::Kind::Sqlite: return "sqlite error: " + e.detail;
    case StoreError::Kind::NotFound: return "store not found: " + e.detail;
    case StoreError::Kind::Symlink: return "symlink detected at path: " + e.detail;
    case StoreError::Kind::Io: return "io error: " + to_string(e.io);
  }
  // Reached only for a kind value outside the four enumerators.
  return "unknown store error";
}

std::ostream& operator<<(std::ostream& os, const StoreError& e) { return os << to_string(e); }

std::string sqlite_message(sqlite3* connection) {
  // sqlite3_open_v2 leaves the handle null only when it could not allocate one, so a null
  // connection is reported as out of memory.
  return connection != nullptr ? sqlite3_errmsg(connection) : "out of memory";
}

std::filesystem::path data_dir() {
  return fmt::format("/Library/Application Support/{}/data", paths::app_name_no_spaces());
}

std::expected<std::filesystem::path, StoreError> shared_metrics_dir() { return shared_metrics_dir_of(data_dir()); }

// For "/a/b/data" this returns "/a/b/metrics". A relative single name such as "data" has an empty
// parent and yields NotFound. With a trailing slash, "/a/b/data/" has parent "/a/b/data", giving
// "/a/b/data/metrics".
std::expected<std::filesystem::path, StoreError> shared_metrics_dir_of(const std::filesystem::path& data_dir) {
  const std::filesystem::path parent = data_dir.parent_path();
  if (parent.empty()) {
    return std::unexpected(StoreError::from_io(
        IoError::with_message(IoErrorKind::NotFound, "app_data_path has no parent directory")));
  }
  return parent / "metrics";
}

// ---- MetricsDb -----------------------------------------------------------------

MetricsDb::MetricsDb(MetricsDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

// The self-check keeps the object from closing the handle it is about to keep; otherwise the
// current handle is closed before the other's is taken, and the source is left null so its
// destructor does nothing.
MetricsDb& MetricsDb::operator=(MetricsDb&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

MetricsDb::~MetricsDb() {
  // close_v2: statements still prepared on the connection keep it alive until
  // they are finalised instead of failing the close.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

// The handle is wrapped before rc is checked because SQLite usually returns a handle even when the
// open fails, and that handle still has to be closed.
std::expected<MetricsDb, StoreError> MetricsDb::open_connection(const std::filesystem::path& file, int extra_flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, kOpenFlags | extra_flags, nullptr);
  MetricsDb db(raw);  // closes the handle on every path below
  if (rc != SQLITE_OK) return std::unexpected(StoreError::sqlite(sqlite_message(raw)));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

// The page size is read first because max_page_count is counted in pages. With 4096-byte pages,
// 83,886,080 / 4096 gives 20,480 pages. A page size of zero or less is refused before it can be
// used as a divisor.
std::expected<void, StoreError> MetricsDb::apply_pragmas(sqlite3* connection) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(connection, "PRAGMA page_size", -1, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(StoreError::sqlite(sqlite_message(connection)));
  }
  const int rc = sqlite3_step(stmt);
  const sqlite3_int64 page_size = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return std::unexpected(StoreError::sqlite(sqlite_message(connection)));
  if (page_size <= 0) return std::unexpected(StoreError::sqlite(fmt::format("invalid page size {}", page_size)));

  if (auto r = exec(connection, kPragmaBatch); !r) return r;
  const auto max_pages = static_cast<sqlite3_int64>(kMaxStoreBytes) / page_size;
  return exec(connection, fmt::format("PRAGMA max_page_count={}", max_pages).c_str());
}

// lstat does not follow links, so a link, even a dangling one, is seen as a link. A missing path
// fails here with the errno from lstat, such as ENOENT.
std::expected<void, StoreError> MetricsDb::validate_store_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(StoreError::from_io(IoError::from_errno(errno)));
  if (S_ISLNK(st.st_mode)) return std::unexpected(StoreError::symlink(path));
  if (auto checked = path_security::validate_path(path.native()); !checked) {
    logging::debug(kTarget, "path_security validation note", logging::field("path", path_text(path)),
                   logging::field("error", checked.error()));
  }
  return {};
}

std::expected<MetricsDb, StoreError> MetricsDb::open_or_create_with(const std::filesystem::path& file,
                                                                   int extra_flags) {
  auto db = open_connection(file, extra_flags);
  if (!db) return db;
  if (auto r = apply_pragmas(db->db_); !r) return std::unexpected(r.error());
  if (auto r = exec(db->db_, kSchema); !r) return std::unexpected(r.error());
  return db;
}

std::expected<MetricsDb, StoreError> MetricsDb::open_or_create(const std::filesystem::path& file) {
  return open_or_create_with(file, 0);
}

// The first stat follows links, so a dangling link is reported as NotFound. validate_store_path
// then refuses any link, and the second stat reads the size used for the cap check. A file of
// exactly 83,886,080 bytes is accepted, and one byte more is refused.
std::expected<MetricsDb, StoreError> MetricsDb::open_user_for_write(const std::filesystem::path& shared_dir) {
  const std::filesystem::path store = shared_dir / kUserStoreName;
  struct stat st {};
  if (::stat(store.c_str(), &st) != 0) return std::unexpected(StoreError::not_found(store));
  if (auto r = validate_store_path(store); !r) return std::unexpected(r.error());
  if (::stat(store.c_str(), &st) != 0) return std::unexpected(StoreError::from_io(IoError::from_errno(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxStoreBytes) {
    return std::unexpected(StoreError::from_io(IoError::with_message(
        IoErrorKind::InvalidInput, fmt::format("store file exceeds 80MB ({} bytes): {}", size, path_text(store)))));
  }
  logging::debug(kTarget, "Opening user metrics store for write", logging::field("path", path_text(store)));
  auto db = open_connection(store, kUserStoreExtraFlags);
  if (!db) return db;
  if (auto r = apply_pragmas(db->db_); !r) return std::unexpected(r.error());
  if (auto r = exec(db->db_, kUserStoreHardening); !r) return std::unexpected(r.error());
  return db;
}

std::expected<MetricsDb, StoreError> MetricsDb::create_user_store(const std::filesystem::path& shared_dir) {
  const std::filesystem::path store = shared_dir / kUserStoreName;
  struct stat st {};
  // The file is only created when stat fails; an existing store goes straight to the open below,
  // which still refuses a link through NOFOLLOW.
  if (::stat(store.c_str(), &st) != 0) {
    if (auto r = validate_store_path(shared_dir); !r) return std::unexpected(r.error());
    // O_EXCL together with O_NOFOLLOW makes the create fail if any file or link appeared after the
    // stat. The descriptor is only used for fchmod and is closed when `fd` goes out of scope.
    const UniqueFd fd(::open(store.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(StoreError::from_io(IoError::from_errno(errno)));
    // Exactly 0666, whatever the umask.
    if (retry_on_eintr([&] { return ::fchmod(fd.get(), 0666); }) != 0) {
      return std::unexpected(StoreError::from_io(IoError::from_errno(errno)));
    }
  }
  logging::debug(kTarget, "Creating/opening user metrics store", logging::field("path", path_text(store)));
  return open_or_create_with(store, kUserStoreExtraFlags);
}

std::expected<MetricsDb, StoreError> MetricsDb::open_system(const std::filesystem::path& data_dir) {
  const std::filesystem::path store = data_dir / kSystemStoreName;
  struct stat st {};
  // lstat: a link, even a dangling one, counts as present and is refused by
  // validate_store_path instead of being followed by the open.
  if (::lstat(store.c_str(), &st) == 0) {
    if (auto r = validate_store_path(store); !r) return std::unexpected(r.error());
  } else if (::stat(data_dir.c_str(), &st) == 0) {
    if (auto r = validate_store_path(data_dir); !r) return std::unexpected(r.error());
  }
  logging::debug(kTarget, "Opening system metrics store", logging::field("path", path_text(store)));
  auto db = open_or_create(store);
  if (!db) return db;
  // The chmod runs after every open, so an existing system store is also reset to owner-only
  // access; failing to set it fails the whole open.
  if (auto changed = path_security::chmod_retrying(store.native(), 0600); !changed) {
    return std::unexpected(StoreError::from_io(std::move(changed.error())));
  }
  return db;
}

}  // namespace zorv_pellux_common::metrics::store
