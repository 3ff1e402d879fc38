/*
 * Drives the logging set-up from outside, with a fake clock and a fixed header, so that each test
 * can read back the day's file or a recorded standard output and compare exact text. build_logging
 * is tested without installing anything: events are routed to the built facility with
 * SinkOverride, and the guards are dropped before reading, because lines reach a destination only
 * once the writers drain. cleanup_stale_logs_at is checked against files whose modification times
 * are set by hand. Tests that change process-wide state run in a child process: standard output,
 * SIGPIPE, a thread's end, or the end of the process itself.
 */
#include "common/logging/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/base/unique_fd.h"
#include "common/log/thread_name.h"
#include "common/logging/test_writers.h"
#include "fake_clock.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "fixture_file.h"

namespace zorv_pellux_common::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using pellux_testing::as_nobody;
using pellux_testing::FakeClock;
using pellux_testing::in_child;
using pellux_testing::LogCapture;
using pellux_testing::read_file;
using pellux_testing::ScratchDir;

// 2025-03-04T05:06:07.089123Z
const system_clock::time_point kNow = system_clock::time_point(seconds(1741064767)) + microseconds(89123);
// The date the FakeClock reports, which is kNow's UTC day; this is why every day-file name below
// ends in "_20250304".
const LocalDate kToday{2025, 3, 4};
// The cleanup reports carry this same target (checked below), and the "zorv_pellux_common=debug"
// directive covers it.
constexpr std::string_view kTarget = "zorv_pellux_common::logging";

// The writers put this first in each file; a fixed line lets tests compare the start of the file
// exactly.
std::string fake_header() { return "# header\n"; }

using test_writers::Record;
using test_writers::RecordingWriter;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed mask makes the modes checked below (0700, 0755) the same whatever mask the test
    // runner has.
    old_mask_ = umask(022);
    // Held: the writers' waits end on their own progress, as on a real clock.
    clock_ = std::make_shared<FakeClock>(kNow, kToday, FakeClock::Waits::held);
  }
  // Restores the runner's mask so that other tests see the mask they started with.
  void TearDown() override { umask(old_mask_); }

  // `env_value` is parsed as PELLUX_LOG would be; "" gives an info filter with no standard-output
  // logging, as WithoutStandardOutputThereIsOneWriterAndPlainLayout shows.
  LoggingOptions options(const std::string& env_value = "") {
    LoggingOptions o;
    o.settings = settings_from_env_value(env_value);
    o.clock = clock_;
    o.header = &fake_header;
    return o;
  }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // lstat reports a symlink itself rather than its target; masking with 0777 keeps only the
  // permission bits.
  static mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }

  ScratchDir scratch_{"pellux-setup"};
  // Declared after scratch_, so it is initialized from an already-made scratch directory.
  const std::string root_ = scratch_.path();
  mode_t old_mask_ = 022;
  std::shared_ptr<FakeClock> clock_;
};

TEST_F(SetupTest, LinesReachTheDayFileAfterTheHeaderAndStandardOutputWithout) {
  const std::string dir = path("logs");
  auto printed = std::make_shared<Record>();
  auto o = options("stdout,zorv_pellux_common=debug");
  o.stdout_writer = std::make_unique<RecordingWriter>(printed);
  auto built = build_logging(dir, "ovra_vpn_client_test", false, std::move(o));
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(built->guards.stdout_writer.has_value());
  {
    // For this scope, events go to the built facility instead of the process-wide one.
    SinkOverride route(built->facility.get());
    debug(kTarget, "first\tline", field("path", std::string("/a b")), debug_field("quoted", std::string("/a b")));
    // Dropped: the filter names only zorv_pellux_common, so other targets get nothing.
    info("zorv_pellux_client_daemon_sdk::client", "not for this filter");
    // Trace is finer than the debug level the filter allows.
    trace(kTarget, "too verbose");
  }
  // Relative to the source root, whatever machine built it.
  const std::string source = "src/common/logging/setup_test.cc";
  // Assigning a LoggingGuards with no stdout_writer destroys the old standard-output guard, which
  // drains that writer; the block below then drops the file's guard.
  built->guards = LoggingGuards{std::move(built->guards.file), std::nullopt};  // drains both writers
  { LoggingGuards dropped = std::move(built->guards); }

  // The main thread's number, padded to two digits: thread 1 gives "ThreadId(01)".
  const std::string tid = fmt::format("ThreadId({:02})", thread_number());
  // With standard output on, lines carry the source file and line; the line number after ":" is
  // not checked, so edits to this file do not break the test.
  const std::string prefix = "2025-03-04T05:06:07.089123Z DEBUG main " + tid + " " + source + ":";
  const std::string file = read_file(dir + "/ovra_vpn_client_test_20250304.log");
  ASSERT_TRUE(file.starts_with("# header\n" + prefix)) << file;
  // The file escapes the tab as "\x09", and the debug field is quoted while the plain field is
  // not.
  EXPECT_TRUE(file.ends_with(": first\\x09line path=/a b quoted=\"/a b\"\n")) << file;
  // Two newlines: the header and the one debug event that passed the filter.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  const std::string shown = printed->text();
  EXPECT_TRUE(shown.starts_with(prefix)) << shown;
  // Standard output keeps the raw tab and has no header.
  EXPECT_TRUE(shown.ends_with(": first\tline path=/a b quoted=\"/a b\"\n")) << shown;
}

TEST_F(SetupTest, WithoutStandardOutputThereIsOneWriterAndPlainLayout) {
  auto built = build_logging(path("logs"), "ovra_vpn_client_test", false, options());
  ASSERT_TRUE(built) << built.error();
  EXPECT_FALSE(built->guards.stdout_writer.has_value());
  {
    SinkOverride route(built->facility.get());
    info("zorv_pellux_client_daemon_sdk::client", "hello", field("n", 1));
    debug(kTarget, "filtered out by info");
  }
  { LoggingGuards dropped = std::move(built->guards); }
  // The plain layout has no source location, and the level is right-aligned in five columns: "Z
  // INFO" against "Z DEBUG" above.
  EXPECT_EQ(read_file(path("logs/ovra_vpn_client_test_20250304.log")),
            fmt::format("# header\n2025-03-04T05:06:07.089123Z  INFO main ThreadId({:02}) hello n=1\n",
                        thread_number()));
}

TEST_F(SetupTest, UserDirectoryChainIsCreatedPrivate) {
  const std::string dir = path("home/.config/OvraVPNClient/logs");
  auto built = build_logging(dir, "p", false, options());
  ASSERT_TRUE(built) << built.error();
  // Every directory the set-up creates, ancestors included, is private, not only the last one.
  for (const char* level : {"home", "home/.config", "home/.config/OvraVPNClient", "home/.config/OvraVPNClient/logs"}) {
    EXPECT_EQ(mode_of(path(level)), 0700u) << level;
  }
}

TEST_F(SetupTest, SystemDirectoryIsCreatedReadable) {
  auto built = build_logging(path("var/log/OvraVPNClient"), "p", true, options());
  ASSERT_TRUE(built) << built.error();
  // Both the leaf and the parents it had to create are 0755; the existing scratch root is left as
  // it was.
  EXPECT_EQ(mode_of(path("var/log/OvraVPNClient")), 0755u);
  EXPECT_EQ(mode_of(path("var/log")), 0755u);
}

TEST_F(SetupTest, DirectoryAndFileFailuresAreReturnedWithTheirTexts) {
  fs::create_directory(path("real"));
  fs::create_symlink(path("real"), path("link"));
  pellux_testing::write_fixture(path("file"), "x");
  fs::create_directory(path("taken"));
  // A directory takes the day file's name, so the directory checks pass and only the open fails.
  fs::create_directory(path("taken/p_20250304.log"));  // the day's file cannot be opened

  struct Case {
    std::string dir;
    bool system_dir;
    std::string error;
  };
  // The same path gives different texts depending on `system_dir`: user directories get the
  // creation checks, system directories a separate security validation, which also refuses a
  // trailing slash as non-canonical.
  const Case cases[] = {
      {path("link"), false,
       "Failed to create log directory '" + path("link") + "': directory '" + path("link") + "' is a symlink"},
      {path("file"), false,
       "Failed to create log directory '" + path("file") + "': path '" + path("file") +
           "' exists but is not a directory"},
      {path("file/sub"), false, "Failed to create log directory '" + path("file/sub") + "': Not a directory (os error 20)"},
      {path("link"), true,
       "Log directory '" + path("link") + "' failed security validation: Path is a symlink: " + path("link")},
      {path("real") + "/", true,
       "Log directory '" + path("real") + "/' failed security validation: Path is not canonical: " + path("real") + "/"},
      {path("file/sub"), true, "Failed to create log directory '" + path("file/sub") + "': Not a directory (os error 20)"},
      {path("taken"), false,
       "Failed to create log file for 'p' in '" + path("taken") + "': Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto built = build_logging(c.dir, "p", c.system_dir, options());
    ASSERT_FALSE(built) << c.dir;
    EXPECT_EQ(to_string(built.error()), c.error);
  }
  // Options that name no clock are refused before anything is made.
  LoggingOptions clockless = options();
  clockless.clock = nullptr;
  auto built = build_logging(path("unmade"), "p", false, std::move(clockless));
  ASSERT_FALSE(built);
  EXPECT_EQ(to_string(built.error()), "Logging needs a clock");
  // The clock is checked before the directory is created.
  EXPECT_FALSE(fs::exists(path("unmade")));
}

TEST_F(SetupTest, UnprivilegedCreationFailureIsReturned) {
  fs::create_directory(path("locked"));
  const std::string dir = path("locked/logs");
  // The lambda runs as an unprivileged user and returns a string, so the result can come back to
  // the test.
  const std::string seen = as_nobody([&] {
    auto built = build_logging(dir, "p", false, options());
    return built ? std::string("built") : to_string(built.error());
  });
  // create_directory gave "locked" mode 0755 under the fixture's mask, so another user cannot
  // create "logs" in it.
  EXPECT_EQ(seen, "Failed to create log directory '" + dir + "': Permission denied (os error 13)");
}

// Should the open of a FIFO wait for a reader (the fault the test guards
// against), one comes after a generous bound, so that the test fails rather
// than hangs.
class LateReader {
 public:
  explicit LateReader(std::string fifo)
      : thread_([this, fifo = std::move(fifo)] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, seconds(30), [&] { return done_; })) {
            // Opening for reading lets a writer's open that waits for a reader go on; O_NONBLOCK
            // keeps this open itself from waiting for a writer.
            reader_.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
          }
        }) {}
  // Setting done_ under the lock and notifying ends the thread at once in the normal case; the
  // join comes before any member is destroyed.
  ~LateReader() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  UniqueFd reader_;
  // Declared last, so the mutex, condition variable, flag and descriptor all exist before the
  // thread starts.
  std::thread thread_;
};

// The day's file is a FIFO. With nobody reading it the set-up fails at once
// with the open's error; with a reader it is written as a file is, also
// when the lines are more than the FIFO holds at once.
TEST_F(SetupTest, ADayFileThatIsAFifoFailsAtOnceWithoutAReaderAndIsWrittenWithOne) {
  struct Case {
    const char* what;
    bool reader;
    std::string expected;
  };
  const Case cases[] = {
      {"nobody reads", false,
       "Failed to create log file for 'ovra_vpn_client_test' in '<dir>': No such device or address (os error 6)"},
      {"read", true, "3001 lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = path(c.what);
    fs::create_directories(dir);
    // The exact name the set-up opens for this prefix and kToday.
    const std::string fifo = dir + "/ovra_vpn_client_test_20250304.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd reader;
    if (c.reader) {
      // O_NONBLOCK so that this open does not wait for a writer.
      reader.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(reader);
      ASSERT_EQ(::fcntl(reader.get(), F_SETFL, 0), 0);  // reads wait for lines
    }
    std::string seen;
    {
      // Destroyed before the EXPECT, after any built guards have been dropped inside this scope.
      LateReader hang_guard(fifo);
      auto built = build_logging(dir, "ovra_vpn_client_test", false, options());
      if (!built) {
        seen = to_string(built.error());
        // Replaces the scratch path with "<dir>" so the expected text in the table stays the same
        // wherever the scratch directory is.
        if (const auto at = seen.find(dir); at != std::string::npos) seen.replace(at, dir.size(), "<dir>");
      } else if (!c.reader) {
        seen = "set up";
      } else {
        // Read until the writer closes its end.
        std::string received;
        // Reads at the same time as the writer writes: once the FIFO is full the writer waits, so
        // dropping the guards with no reader running would never return.
        std::thread reading([&] { received = pellux_testing::read_until_end(reader.get()); });
        {
          SinkOverride route(built->facility.get());
          // 3000 lines of more than 100 bytes each, about 300 KB, more than the FIFO takes without
          // a reader draining it.
          for (int i = 0; i < 3000; ++i) info(kTarget, "line", field("i", i), field("text", std::string(100, 'x')));
        }
        { LoggingGuards dropped = std::move(built->guards); }
        reading.join();
        // "3001 lines" means the header plus all 3000 events.
        seen = fmt::format("{} lines", std::count(received.begin(), received.end(), '\n'));
        if (!received.starts_with("# header\n")) seen += "; no header first";
      }
    }
    EXPECT_EQ(seen, c.expected);
  }
}

// ---- Cleanup -------------------------------------------------------------------

void set_mtime(const std::string& p, system_clock::time_point t) {
  // Splits the time into whole seconds and nanoseconds for timespec; both entries set access and
  // modification time alike.
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  // AT_SYMLINK_NOFOLLOW sets a symlink's own times instead of its target's.
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST_F(SetupTest, CleanupRemovesOnlyTheProductsLogsOlderThanSevenDays) {
  const std::string dir = path("logs");
  fs::create_directory(dir);
  // The same `now` is given to the cleanup, so each age in the table is exact to the second.
  const auto now = system_clock::now();
  struct Entry {
    std::string name;
    system_clock::duration age;
    bool removed;
  };
  // Removal needs the "ovra_vpn_client_" prefix, ".log" anywhere in the name (so ".log.3" counts)
  // and an age strictly above seven days: 7 days plus 1 s goes, exactly 7 days stays, and a future
  // time stays.
  const Entry entries[] = {
      {"ovra_vpn_client_20240101.log", hours(24 * 8), true},
      {"ovra_vpn_client_agent_20240101.log", hours(24 * 7) + seconds(1), true},
      {"ovra_vpn_client_x.log", hours(24 * 7), false},  // exactly seven days stays
      {"ovra_vpn_client_x.log.3", hours(24 * 30), true},
      {"other.log", hours(24 * 365), false},
      {"ovra_vpn_client_notes.txt", hours(24 * 365), false},
      {"ovra_vpn_client_future.log", -hours(1), false},
      {"ovra_vpn_client_today.log", seconds(0), false},
  };
  for (const auto& e : entries) {
    pellux_testing::write_fixture(dir + "/" + e.name, "x");
    set_mtime(dir + "/" + e.name, now - e.age);
  }
  LogCapture capture;
  cleanup_stale_logs_at(dir, false, now);
  for (const auto& e : entries) EXPECT_EQ(!fs::exists(dir + "/" + e.name), e.removed) << e.name;
  auto reported = capture.with_message("Log cleanup: removed stale log files");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].level, Level::Debug);
  EXPECT_EQ(reported[0].target, kTarget);
  // Three entries are marked removed; the report gives that count.
  EXPECT_EQ(reported[0].field("count"), "3");
  EXPECT_EQ(reported[0].field("retention_days"), "7");
  // A single event: no warnings came from the entries that were kept.
  EXPECT_EQ(capture.events().size(), 1u);

  // Nothing stale left: no report.
  capture.clear();
  // With nothing left to remove, the cleanup is silent.
  cleanup_stale_logs_at(dir, false, now);
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(SetupTest, CleanupWarnsAboutWhatItCannotDo) {
  const std::string dir = path("logs");
  fs::create_directory(dir);
  const auto now = system_clock::now();
  // A directory whose name and age match: its removal fails with "Is a directory", so it is
  // reported, not removed recursively.
  fs::create_directory(dir + "/ovra_vpn_client_dir.log");
  set_mtime(dir + "/ovra_vpn_client_dir.log", now - hours(24 * 10));
  // Made for the rejected cases below.
  fs::create_symlink(dir, path("link"));

  LogCapture capture;
  cleanup_stale_logs_at(dir, false, now);
  auto failed = capture.with_message("Log cleanup: failed to remove stale log");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, Level::Warn);
  EXPECT_EQ(failed[0].field("file"), "ovra_vpn_client_dir.log");
  EXPECT_EQ(failed[0].field("error"), "Is a directory (os error 21)");
  // No files were removed, so there is no count report.
  EXPECT_FALSE(capture.contains("Log cleanup: removed stale log files"));

  struct Case {
    std::string dir;
    bool system_dir;
    std::string error;
  };
  // A symlink gets the same two texts, one for each mode, as build_logging gives; a missing
  // directory gets the OS error.
  const Case rejected[] = {
      {path("link"), false, "directory '" + path("link") + "' is a symlink"},
      {path("link"), true, "Path is a symlink: " + path("link")},
      {path("missing"), false, "No such file or directory (os error 2)"},
  };
  for (const auto& c : rejected) {
    capture.clear();
    cleanup_stale_logs_at(c.dir, c.system_dir, now);
    auto warned = capture.with_message("Log cleanup: log directory failed security validation, skipping");
    ASSERT_EQ(warned.size(), 1u) << c.dir;
    EXPECT_EQ(warned[0].field("dir"), c.dir);
    EXPECT_EQ(warned[0].field("error"), c.error);
  }
}

TEST_F(SetupTest, CleanupOfAnUnreadableDirectoryWarnsOnce) {
  const std::string dir = path("logs");
  fs::create_directory(dir);
  // Mode 0311 gives nobody except the owner read permission.
  ASSERT_EQ(chmod(dir.c_str(), 0311), 0);  // searchable, not listable, for others
  // Run as another user, since a privileged owner would not be held to the mode.
  const std::string seen = as_nobody([&] {
    LogCapture capture;
    cleanup_stale_logs_at(dir, false, system_clock::now());
    std::string out;
    // One "message|dir|error" line per event, so a single comparison checks both the number of
    // events and their content.
    for (const auto& e : capture.events()) out += e.message + "|" + e.field("dir") + "|" + e.field("error") + "\n";
    return out;
  });
  EXPECT_EQ(seen, "Log cleanup: cannot read log directory, skipping|" + dir + "|Permission denied (os error 13)\n");
}

// ---- The process-wide set-up ---------------------------------------------------------

TEST_F(SetupTest, SetupInstallsOnceAndASecondSetupLeavesTheFirstInPlace) {
  const std::string dir = path("logs");
  const std::string old_log = dir + "/ovra_vpn_client_old.log";
  fs::create_directory(dir);
  // Given the private mode the set-up itself gives user directories.
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  pellux_testing::write_fixture(old_log, "x");
  set_mtime(old_log, system_clock::now() - hours(24 * 30));
  auto guards = install_logging(dir, "ovra_vpn_client_test", false, options());
  ASSERT_TRUE(guards) << guards.error();
  // The set-up runs the cleanup, which removed the 30-day-old file.
  EXPECT_FALSE(fs::exists(old_log));  // the set-up ends with the cleanup

  const std::string other = path("other");
  // The real entry point fails before touching `other`, as the next check shows.
  auto second = setup_logging(other, "ovra_vpn_client_second", false);
  ASSERT_FALSE(second);
  EXPECT_EQ(to_string(second.error()), "Logging has already been set up in this process");
  EXPECT_FALSE(fs::exists(other));

  // No SinkOverride here: the event goes to the facility install_logging made process-wide.
  info(kTarget, "after the second set-up");
  // The content is read only after flush_for has returned true.
  EXPECT_TRUE(flush_for(seconds(10)));
  const std::string content = read_file(dir + "/ovra_vpn_client_test_20250304.log");
  EXPECT_TRUE(content.starts_with("# header\n")) << content;
  EXPECT_NE(content.find(fmt::format("2025-03-04T05:06:07.089123Z  INFO main ThreadId({:02}) after the second set-up\n",
                                     thread_number())),
            std::string::npos)
      << content;
  EXPECT_EQ(content.find("Log cleanup"), std::string::npos);  // its debug report is filtered at info
}

// A thread logs after its own thread-local objects are destroyed: the main
// thread from static destructors and exit handlers, any thread from the
// destructors of its other thread-local objects. Such events must be written
// in full, span and thread name included, without touching what is gone. The
// thread first formats a 40 MiB line that no queue takes, so that its line
// buffer lies in a mapping of its own and any use of it once freed faults.
TEST_F(SetupTest, EventsLoggedWhileAThreadEndsAreWrittenInFull) {
  const std::string seen = in_child(
      [&] {
        auto printed = std::make_shared<Record>();
        // A recording destination, so the test can read the output as text.
        auto writer = start_writer(std::make_unique<RecordingWriter>(printed), "test-writer", clock_).value();
        LogFacility open(Filter::parse("info"), false, clock_, {writer.queue});
        // A queue of capacity 0 takes no line, so the huge event is formatted and then dropped.
        LogFacility refusing(Filter::parse("info"), false, clock_, {std::make_shared<LineQueue>(clock_, 0)});
        SinkOverride route(&open);
        std::thread([&] {
          struct LogsAtThreadEnd {
            ~LogsAtThreadEnd() {
              // The span's name and fields frame the line: "ending: ... step=2".
              Span span("ending", field("step", 2));
              info(kTarget, "logged while the thread ends");
            }
          };
          // Made first, so destroyed after everything the logging made for this thread.
          thread_local LogsAtThreadEnd at_end;
          (void)&at_end;
          // The full name, longer than 15 bytes, has to appear in the line (checked below).
          set_thread_name("a-thread-name-longer-than-fifteen-bytes");
          // Ended when the lambda returns, so only "ending" shows in the final line.
          Span earlier("earlier");
          // Its scope ends with the lambda, before at_end's destructor runs, so the final event
          // goes to `open`.
          SinkOverride refuse(&refusing);
          // 40 << 20 bytes is 40 MiB.
          info(kTarget, "huge", field("x", std::string(40u << 20, 'x')));
        }).join();
        { LogWriterGuard done = std::move(writer.guard); }
        return printed->text();
      },
      /*drop=*/false);
  const std::string name = "a-thread-name-longer-than-fifteen-bytes";
  ASSERT_TRUE(seen.starts_with("2025-03-04T05:06:07.089123Z  INFO ")) << seen;
  EXPECT_NE(seen.find(" " + name + " ThreadId("), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with(") ending: logged while the thread ends step=2\n")) << seen;
  // Exactly one line: the huge event was refused and nothing else was logged.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << seen;
}

// Standard output into a pipe whose reader has gone: with SIGPIPE at its
// default the process must survive, each write to standard output fails and
// is lost, and the file destination still gets every line.
TEST_F(SetupTest, AClosedStandardOutputLosesItsLinesAndEndsNothing) {
  const std::string dir = path("logs");
  const std::string seen = in_child(
      [&]() -> std::string {
        // With SIGPIPE at its default a write into the dead pipe would end the child, so the test
        // passes only if the writes cause no fatal signal.
        signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (pipe(fds) != 0 || dup2(fds[1], STDOUT_FILENO) < 0) return "no pipe";
        // Both ends are closed once the write end is on descriptor 1, so standard output is a pipe
        // with no reader.
        close(fds[0]);
        close(fds[1]);
        auto built = build_logging(dir, "ovra_vpn_client_test", false, options("stdout"));
        if (!built) return to_string(built.error());
        {
          SinkOverride route(built->facility.get());
          for (int i = 0; i < 2000; ++i) {
            info(kTarget, "line", field("i", i));
            // Pauses every 500 lines, so the writer handles and fails several separate batches.
            if (i % 500 == 0) std::this_thread::sleep_for(milliseconds(5));  // several batches
          }
        }
        { LoggingGuards dropped = std::move(built->guards); }
        const std::string file = read_file(dir + "/ovra_vpn_client_test_20250304.log");
        return fmt::format("{} lines", std::count(file.begin(), file.end(), '\n'));
      },
      /*drop=*/false);
  EXPECT_EQ(seen, "2001 lines");  // the header and every event
}

// ---- The end of the process ----------------------------------------------------------

// Threads that each log `lines` lines, then wait for the process to end.
void start_threads_that_log(int threads, int lines) {
  // Detached threads that sleep forever are still alive at exit.
  for (int t = 0; t < threads; ++t) {
    std::thread([t, lines] {
      for (int i = 0; i < lines; ++i) info(kTarget, "busy", field("thread", t), field("i", i));
      for (;;) std::this_thread::sleep_for(hours(1));
    }).detach();
  }
}

// A process that ends normally right after logging finds its lines in the
// file, whether it is alone or one of 64 threads that log, and whether the
// main thread or another one ends it. (The writer, woken by a line, gathers
// what follows for a while before it writes; the end must not cut that short.)
struct ExitCase {
  const char* what;
  int other_threads;
  bool from_another_thread;
};
// Names the case in gtest output.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.what; }
class LoggingAtExitDeathTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(LoggingAtExitDeathTest, LinesLoggedJustBeforeExitAreWritten) {
  // With the threadsafe style the child re-runs the test binary, so it starts with one thread
  // before it makes its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ExitCase c = GetParam();
  pellux_testing::DeathTestScratchDir scratch("pellux-exit");
  const std::string dir = scratch.path().string();
  EXPECT_EXIT(
      {
        LoggingOptions o;
        o.settings = settings_from_env_value("info");
        o.clock = std::make_shared<FakeClock>(kNow, kToday, FakeClock::Waits::held);
        o.header = &fake_header;
        // Kept for the process's whole life, never dropped, as the GUI module keeps them.
        auto* guards = new auto(install_logging(dir, "ovra_vpn_client_exit_test", false, std::move(o)));
        if (!*guards) _exit(3);
        start_threads_that_log(c.other_threads, 100);
        const auto log_then_exit = [] {
          // 100 lines and "last words" come right before exit, so only the exit handler the set-up
          // installed can get them written.
          for (int i = 0; i < 100; ++i) info(kTarget, "exiting thread", field("i", i));
          info(kTarget, "last words");
          // std::exit runs the exit handlers, unlike the _exit used for the failure path above.
          std::exit(0);
        };
        if (c.from_another_thread) {
          // The main thread waits in join while the other thread ends the process.
          std::thread(log_then_exit).join();
        } else {
          log_then_exit();
        }
      },
      ::testing::ExitedWithCode(0), "");
  // The parent reads the file once the child has exited.
  const std::string content = read_file(dir + "/ovra_vpn_client_exit_test_20250304.log");
  EXPECT_TRUE(content.starts_with("# header\n")) << content.substr(0, 200);
  std::size_t exiting_lines = 0;
  for (auto at = content.find(" exiting thread i="); at != std::string::npos;
       at = content.find(" exiting thread i=", at + 1)) {
    ++exiting_lines;
  }
  // All 100 lines logged by the exiting thread were written, despite the other threads' traffic.
  EXPECT_EQ(exiting_lines, 100u);
  EXPECT_NE(content.find(" last words\n"), std::string::npos);
}

// 63 other threads plus the exiting one make the 64 logging threads; the lambda names each test
// after its `what`.
INSTANTIATE_TEST_SUITE_P(Ends, LoggingAtExitDeathTest,
                         ::testing::Values(ExitCase{"Alone", 0, false}, ExitCase{"AmongBusyThreads", 63, false},
                                           ExitCase{"FromABusyThread", 63, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(UserLogDirTest, RootGetsTheSystemDirectory) {
  // user_log_dir gives the system directory only when the effective user is root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  auto dir = user_log_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, "/private/var/log/OvraVPNClient");
}

}  // namespace
}  // namespace zorv_pellux_common::logging
