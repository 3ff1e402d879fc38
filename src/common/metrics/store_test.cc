#include "common/metrics/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>


#include <gtest/gtest.h>

#include "log_capture.h"
#include "raw_db.h"
#include "scratch_dir.h"
#include "fixture_file.h"

namespace zorv_pellux_common::metrics::store {
namespace {

using pellux_testing::RawDb;
using pellux_testing::Rows;
using pellux_testing::ScratchDir;

// Masks with 07777 so the file-type bits are dropped and only the permission, setuid, setgid and
// sticky bits are compared. It uses EXPECT rather than ASSERT because ASSERT cannot return from a
// function that yields a value.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write_file(const std::filesystem::path& p, std::string_view content = {}) {
  pellux_testing::write_fixture(p, content);
}

// A valid store file of exactly `size` bytes: an empty database whose file is
// extended past its pages (SQLite goes by the page count in its header).
void make_store_of_size(const std::filesystem::path& p, off_t size) {
  {
    // The inner scope closes this connection before the truncate, so the file is resized while
    // nothing has it open.
    RawDb raw(p);
    raw.query("CREATE TABLE t(x)");
  }
  // The truncate can grow or shrink the file. Grown bytes are zeros past the last page, which
  // SQLite ignores, so the file stays a valid database of exactly `size` bytes.
  ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

// Takes the first column of the first row. `.at` throws when the query returns no rows, which
// fails the test instead of reading out of range.
std::string value_of(sqlite3* db, const std::string& sql) { return pellux_testing::query(db, sql).at(0).at(0); }

TEST(StoreTest, SchemaAsCreated) {
  ScratchDir dir;
  auto db = MetricsDb::open_or_create(dir / "s.db");
  ASSERT_TRUE(db.has_value()) << db.error();
  const Rows tables =
      pellux_testing::query(db->connection(), "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                       "'sqlite_%' ORDER BY rowid");
  // The names exclude sqlite_%, because AUTOINCREMENT makes SQLite add its own sqlite_sequence
  // table. Ordering by rowid gives creation order, so the order of these entries is checked as
  // well as their SQL text.
  const Rows expected = {
      {"metric_events_agg",
       "CREATE TABLE metric_events_agg (id INTEGER PRIMARY KEY AUTOINCREMENT, metric_id INTEGER NOT NULL, "
       "dims_key TEXT NOT NULL DEFAULT '', value REAL NOT NULL DEFAULT 1.0, count INTEGER NOT NULL DEFAULT 1, "
       "min REAL, max REAL, timestamp TEXT NOT NULL, expiration TEXT NOT NULL, app_version TEXT NOT NULL, "
       "UNIQUE(metric_id, dims_key))"},
      {"analytics_events",
       "CREATE TABLE analytics_events (id INTEGER PRIMARY KEY AUTOINCREMENT, metric_id INTEGER NOT NULL, "
       "fields_json TEXT, timestamp TEXT NOT NULL, expiration TEXT NOT NULL, app_version TEXT NOT NULL)"},
      {"analytics_events_agg",
       "CREATE TABLE analytics_events_agg (id INTEGER PRIMARY KEY AUTOINCREMENT, metric_id INTEGER NOT NULL, "
       "group_key TEXT NOT NULL DEFAULT '', value REAL NOT NULL DEFAULT 1.0, count INTEGER NOT NULL DEFAULT 1, "
       "last_fields_json TEXT, first_fields_json TEXT, timestamp TEXT NOT NULL, expiration TEXT NOT NULL, "
       "app_version TEXT NOT NULL, UNIQUE(metric_id, group_key))"},
  };
  EXPECT_EQ(tables, expected);
}

TEST(StoreTest, OpeningAnExistingStoreKeepsItsRows) {
  ScratchDir dir;
  {
    // The scope closes the first handle, so the second open finds a closed file on disk that
    // already holds a row.
    auto db = MetricsDb::open_or_create(dir / "s.db");
    ASSERT_TRUE(db.has_value()) << db.error();
    pellux_testing::query(db->connection(),
                   "INSERT INTO analytics_events (metric_id, timestamp, expiration, app_version) "
                   "VALUES (1, 't', 'e', 'v')");
  }
  auto again = MetricsDb::open_or_create(dir / "s.db");
  ASSERT_TRUE(again.has_value()) << again.error();
  // A count of 1 shows that opening an existing file neither recreates nor empties its tables.
  EXPECT_EQ(value_of(again->connection(), "SELECT count(*) FROM analytics_events"), "1");
}

TEST(StoreTest, PragmasAsApplied) {
  ScratchDir dir;
  // An empty file is written first because open_user_for_write refuses a missing store (see
  // MissingUserStoreIsNotFoundAndNothingIsCreated).
  write_file(dir / "metrics_user.db");
  auto db = MetricsDb::open_user_for_write(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error();
  sqlite3* c = db->connection();
  EXPECT_EQ(value_of(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(value_of(c, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(value_of(c, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(value_of(c, "PRAGMA wal_autocheckpoint"), "1000");
  EXPECT_EQ(value_of(c, "PRAGMA page_size"), "4096");
  // 20480 pages of 4096 bytes is 83886080 bytes, the same 80MB limit that the size test checks
  // against the file itself.
  EXPECT_EQ(value_of(c, "PRAGMA max_page_count"), "20480");
  EXPECT_EQ(value_of(c, "PRAGMA trusted_schema"), "0");
  EXPECT_EQ(value_of(c, "PRAGMA cell_size_check"), "1");

  // The user store is opened, never given a schema.
  EXPECT_EQ(value_of(c, "SELECT count(*) FROM sqlite_master"), "0");
}

TEST(StoreTest, PageLimitFollowsThePageSize) {
  ScratchDir dir;
  {
    RawDb raw(dir / "big_pages.db");
    // page_size only takes effect before the database has content, so it is set before the table
    // is created.
    raw.query("PRAGMA page_size=65536");
    raw.query("CREATE TABLE t(x)");
  }
  auto db = MetricsDb::open_or_create(dir / "big_pages.db");
  ASSERT_TRUE(db.has_value()) << db.error();
  // The page limit is worked out from the byte cap: 83886080 / 65536 = 1280. It is not a fixed
  // 20480 pages.
  EXPECT_EQ(value_of(db->connection(), "PRAGMA max_page_count"), "1280");
}

TEST(StoreTest, UserStoreOfExactlyTheCapOpensAndOneByteMoreIsRefused) {
  ScratchDir dir;
  const std::filesystem::path store = dir / "metrics_user.db";
  // Sizing the file to exactly kMaxStoreBytes shows that the limit is inclusive.
  make_store_of_size(store, static_cast<off_t>(kMaxStoreBytes));
  EXPECT_TRUE(MetricsDb::open_user_for_write(dir.path()).has_value());

  // One byte over gives 83886081 bytes, the number that appears in the expected message.
  ASSERT_EQ(::truncate(store.c_str(), static_cast<off_t>(kMaxStoreBytes) + 1), 0);
  auto refused = MetricsDb::open_user_for_write(dir.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreError::Kind::Io);
  EXPECT_EQ(to_string(refused.error()),
            "io error: store file exceeds 80MB (83886081 bytes): " + store.string());
}

TEST(StoreTest, MissingUserStoreIsNotFoundAndNothingIsCreated) {
  ScratchDir dir;
  auto db = MetricsDb::open_user_for_write(dir.path());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind, StoreError::Kind::NotFound);
  EXPECT_EQ(to_string(db.error()), "store not found: " + (dir / "metrics_user.db"));
  // An empty directory shows that the failed open left no database, journal or WAL file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(StoreTest, LinksAtTheStorePathAreRefused) {
  ScratchDir dir;
  const std::filesystem::path store = dir / "metrics_user.db";
  // A valid target store, so a refusal can only come from the link and not from the file's
  // content.
  make_store_of_size(dir / "real.db", 8192);

  std::filesystem::create_symlink(dir / "real.db", store);
  auto linked = MetricsDb::open_user_for_write(dir.path());
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(to_string(linked.error()), "symlink detected at path: " + store.string());

  std::filesystem::remove(store);
  // A dangling link is reported as NotFound rather than as a symlink, because its target does not
  // exist.
  std::filesystem::create_symlink(dir / "nowhere.db", store);
  auto dangling = MetricsDb::open_user_for_write(dir.path());
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().kind, StoreError::Kind::NotFound);

  // Creation does not follow a dangling link either: nothing appears at its target.
  auto created = MetricsDb::create_user_store(dir.path());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind, StoreError::Kind::Io);
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.db"));

  // An existing store is opened without checks on creation; the open itself
  // must refuse the link rather than write through it.
  std::filesystem::remove(store);
  // The link now points at a real store. Creation takes the path as an existing store, so the
  // refusal has to come from the SQLite open. That is why the error kind is Sqlite.
  std::filesystem::create_symlink(dir / "real.db", store);
  const auto real_size = std::filesystem::file_size(dir / "real.db");
  auto created_over_link = MetricsDb::create_user_store(dir.path());
  ASSERT_FALSE(created_over_link.has_value());
  EXPECT_EQ(created_over_link.error().kind, StoreError::Kind::Sqlite);
  // The unchanged size and the missing -wal sidecar show that nothing was written through the
  // link.
  EXPECT_EQ(std::filesystem::file_size(dir / "real.db"), real_size);
  EXPECT_FALSE(std::filesystem::exists(dir / "real.db-wal"));

  std::filesystem::create_symlink(dir / "real.db", dir / "metrics_system.db");
  // The system store path is checked the same way and fails with the Symlink kind.
  auto system = MetricsDb::open_system(dir.path());
  ASSERT_FALSE(system.has_value());
  EXPECT_EQ(system.error().kind, StoreError::Kind::Symlink);
}

TEST(StoreTest, NonCanonicalStorePathOpensWithADebugNote) {
  ScratchDir dir;
  make_store_of_size(dir / "metrics_user.db", 8192);
  pellux_testing::LogCapture logs;
  // Appending "." and an empty component gives a path ending in "/./", which is not canonical but
  // names the same directory.
  auto db = MetricsDb::open_user_for_write(std::filesystem::path(dir.path()) / "." / "");
  ASSERT_TRUE(db.has_value()) << db.error();
  const auto notes = logs.with_message("path_security validation note");
  // Exactly one debug note is expected; the open still succeeds despite it.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, logging::Level::Debug);
  EXPECT_EQ(notes[0].target, "zorv_pellux_common::metrics::store");
  EXPECT_NE(notes[0].field("path").find("metrics_user.db"), std::string::npos);
  EXPECT_TRUE(notes[0].has_field("error"));
  EXPECT_TRUE(logs.contains("Opening user metrics store for write"));
}

TEST(StoreTest, CreateUserStoreMakesAWorldWritableStoreOnceAndLeavesAnExistingOneAlone) {
  ScratchDir dir;
  // Umask 022 would normally clear group and other write bits. Getting 0666 back shows that the
  // mode is set whatever the umask is. The old umask is restored at once so it does not leak into
  // later tests.
  const mode_t old_umask = ::umask(022);
  auto db = MetricsDb::create_user_store(dir.path());
  ::umask(old_umask);
  ASSERT_TRUE(db.has_value()) << db.error();
  const std::filesystem::path store = dir / "metrics_user.db";
  EXPECT_EQ(mode_of(store), 0666u);
  EXPECT_EQ(value_of(db->connection(), "SELECT count(*) FROM sqlite_master WHERE name = 'metric_events_agg'"), "1");

  // Changing the mode to 0640 and then creating again tests that an existing store is left alone:
  // its mode must stay 0640.
  ASSERT_EQ(::chmod(store.c_str(), 0640), 0);
  auto again = MetricsDb::create_user_store(dir.path());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(mode_of(store), 0640u);
}

TEST(StoreTest, SystemStoreIsCreatedPrivate) {
  ScratchDir dir;
  auto db = MetricsDb::open_system(dir.path());
  ASSERT_TRUE(db.has_value()) << db.error();
  // The system store is readable and writable by its owner only, unlike the 0666 user store.
  EXPECT_EQ(mode_of(dir / "metrics_system.db"), 0600u);
  EXPECT_EQ(value_of(db->connection(), "PRAGMA journal_mode"), "wal");
}

TEST(StoreTest, MetricsDirectoryIsBesideTheDataDirectory) {
  EXPECT_EQ(data_dir(), "/Library/Application Support/OvraVPNClient/data");
  EXPECT_EQ(shared_metrics_dir().value(), "/Library/Application Support/OvraVPNClient/metrics");
  // The metrics directory is the sibling "metrics" of the data directory, found through its
  // parent.
  EXPECT_EQ(shared_metrics_dir_of("/srv/x/data").value(), "/srv/x/metrics");
  // A bare relative "data" has no parent component, so the derivation fails with an Io error.
  auto no_parent = shared_metrics_dir_of("data");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(to_string(no_parent.error()), "io error: app_data_path has no parent directory");
}

// The store shares the SQLite library with the rest of the process (in the GUI
// module, with the host's own code), so opening one must not change how other
// connections are made. Run in a fresh process, where SQLite has not started.
TEST(StoreTest, OpeningAStoreLeavesOtherConnectionsSerialized) {
  // The threadsafe style re-runs the test binary for the child, so SQLite there has not been set
  // up by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // sqlite3_db_mutex returns a mutex only for a connection in serialized mode, so a non-null value
  // shows the store did not switch the library to a weaker threading mode. _exit ends the child
  // without running its exit handlers.
  EXPECT_EXIT(
      {
        bool ok = false;
        {
          ScratchDir dir;
          const bool opened = MetricsDb::open_or_create(dir / "s.db").has_value();
          sqlite3* plain = nullptr;
          const bool plain_opened =
              sqlite3_open_v2(":memory:", &plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
          ok = opened && plain_opened && sqlite3_db_mutex(plain) != nullptr;
          sqlite3_close(plain);
        }
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StoreTest, SqliteFailuresCarrySqlitesMessage) {
  ScratchDir dir;
  // 8192 bytes of 'x' carry no SQLite header, so the open fails inside SQLite and its message is
  // passed on unchanged.
  write_file(dir / "metrics_user.db", std::string(8192, 'x'));  // not a database
  auto db = MetricsDb::open_user_for_write(dir.path());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(to_string(db.error()), "sqlite error: file is not a database");
}

}  // namespace
}  // namespace zorv_pellux_common::metrics::store
