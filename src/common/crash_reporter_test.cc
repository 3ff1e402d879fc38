#include "common/crash_reporter.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base/thread_start.h"
#include "common/logging/setup.h"
#include "common/metrics/recorder.h"
#include "common/metrics/store.h"
#include "common/runtime/runtime.h"
#include "fake_clock.h"
#include "fixture_file.h"
#include "log_capture.h"
#include "raw_db.h"
#include "scratch_dir.h"

namespace zorv_pellux_common::crash_reporter {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

TEST(CrashReporterTest, DescriptionNamesThePlaceAndThePayload) {
  EXPECT_EQ(panic_description("src/a.cc:10:5", std::string("index out of range")),
            "panicked at src/a.cc:10:5:\nindex out of range");
  EXPECT_EQ(panic_description("src/a.cc:10:5", std::nullopt), "panicked at src/a.cc:10:5");
  const auto here = std::source_location::current();
  EXPECT_EQ(location_text(here), fmt::format("{}:{}:{}", here.file_name(), here.line(), here.column()));
}

TEST(CrashReporterTest, BacktraceLines) {
  std::vector<Frame> frames(1001);
  frames[0] = {0x1a2b, {}};
  frames[1] = {0x10, {"a::outer()", "a::inlined_once()", "a::inlined_twice()"}};
  frames[999] = {0xff, {"x"}};
  frames[1000] = {0x100, {"y"}};
  const std::string text = format_backtrace(frames);
  EXPECT_THAT(text, ::testing::StartsWith("    0: 0x1a2b - <unknown>\n"
                                          "    1: 0x10 - a::outer()\n"
                                          "    1: 0x10 - a::inlined_once()\n"
                                          "    1: 0x10 - a::inlined_twice()\n"
                                          "    2: 0x0 - <unknown>\n"));
  EXPECT_THAT(text, ::testing::EndsWith("  999: 0xff - x\n  1000: 0x100 - y\n"));
  EXPECT_EQ(format_backtrace({}), "");
}

[[gnu::noinline]] std::vector<Frame> capture_from_a_known_frame(int depth) {
  auto frames = capture_backtrace();
  asm volatile("" ::: "memory");  // keep this frame a real call, not a tail call
  (void)depth;
  return frames;
}

TEST(CrashReporterTest, CapturedBacktraceHasDemangledNamesInnermostFirst) {
  auto frames = capture_from_a_known_frame(1);
  ASSERT_GE(frames.size(), 2u);
  ASSERT_FALSE(frames[0].names.empty());
  EXPECT_THAT(frames[0].names.front(), HasSubstr("capture_from_a_known_frame(int)"));
  const std::string text = format_backtrace(frames);
  EXPECT_THAT(text, HasSubstr("CrashReporterTest_CapturedBacktraceHasDemangledNamesInnermostFirst_Test::TestBody()"));
}

TEST(CrashReporterTest, TelemetryMessageIsSanitisedAndCut) {
  const std::string exact(3500, 'a');
  EXPECT_EQ(telemetry_message(exact), exact);
  const std::string longer(3501, 'a');
  const std::string cut = telemetry_message(longer);
  EXPECT_EQ(cut, std::string(3500, 'a') + "...[truncated]");
  EXPECT_EQ(cut.size(), 3514u);
  // A three-byte character over byte 3500: the cut moves to its first byte.
  const std::string wide = std::string(3499, 'b') + "\xE2\x82\xAC" + "tail";
  EXPECT_EQ(telemetry_message(wide), std::string(3499, 'b') + "...[truncated]");
  EXPECT_EQ(telemetry_message("open /Users/alice/x failed"), "open /Users/[REDACTED]/x failed");
}

// ---- Whole reports, in child processes (the hook is process-wide) -----------

std::string read_all_files(const fs::path& dir, std::string_view prefix) {
  std::string out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    out += pellux_testing::read_file(entry.path());
  }
  return out;
}

class SharedScratch : public pellux_testing::DeathTestScratchDir {
 public:
  SharedScratch() : DeathTestScratchDir("pellux-crash", "PELLUX_CRASH_TEST_DIR") {}
};

// In the parent: an empty user metrics store in <dir>/metrics, as the daemon
// would have made it.
void create_store(const fs::path& dir) {
  fs::create_directories(dir / "metrics");
  auto created = metrics::store::MetricsDb::create_user_store(dir / "metrics");
  ASSERT_TRUE(created.has_value()) << created.error();
}

// How the child's logging runs: by default on real time, with a header of
// its own.
struct ChildLogging {
  std::shared_ptr<const Clock> clock = zorv_pellux_common::real_clock();
  logging::HeaderWriter::HeaderSource header = [] { return std::string("# crash test\n"); };
};

// In the child: real logging into the scratch directory (with a header of
// its own, so that nothing reads the installed bundle), the metrics store
// beside <dir>/data opened as the deliverables open it, and the hook.
void set_up_crash_reporting(const fs::path& dir, std::string_view component, metrics::MetricEvent counter,
                            ChildLogging child = {}) {
  logging::LoggingOptions options;
  options.settings.filter_text = "info";
  options.clock = std::move(child.clock);
  options.header = child.header;
  static auto guards = logging::install_logging(dir.string(), "ovra_vpn_client_crash_test", false, std::move(options));
  if (!guards) _exit(3);
  if (!metrics::init_in(true, dir / "data").has_value()) _exit(4);
  install_panic_hook(component, std::move(counter), zorv_pellux_common::real_clock());
}

// Rows of the store, read after the child's death.
pellux_testing::Rows store_rows(const fs::path& dir, const std::string& sql) {
  return pellux_testing::RawDb(dir / "metrics" / "metrics_user.db").query(sql);
}

std::string counter_count(const fs::path& dir, const metrics::MetricEvent& event) {
  auto rows = store_rows(dir, fmt::format("SELECT count FROM metric_events_agg WHERE metric_id = {}", event.metric_id()));
  return rows.size() == 1 ? rows[0][0] : fmt::format("{} rows", rows.size());
}

nlohmann::json crash_log_fields(const fs::path& dir) {
  auto rows = store_rows(dir, fmt::format("SELECT fields_json FROM analytics_events WHERE metric_id = {}",
                                          metrics::MetricEvent::ApplicationCrashLog("", "").metric_id()));
  if (rows.size() != 1) return nlohmann::json();
  return nlohmann::json::parse(rows[0][0]);
}

[[gnu::noinline]] void break_an_invariant() { panic("invariant broken in /Users/alice/work"); }

TEST(CrashReporterDeathTest, PanicIsLoggedAndRecordedThenTheProcessAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedScratch scratch;
  create_store(scratch.path());
  EXPECT_EXIT(
      {
        set_up_crash_reporting(scratch.path(), "gui", metrics::MetricEvent::ApplicationCrashDetectedGui());
        break_an_invariant();
      },
      ::testing::KilledBySignal(SIGABRT), "");

  const std::string log = read_all_files(scratch.path(), "ovra_vpn_client_crash_test");
  // The log writer may escape the line breaks of the text.
  const std::string nl = "(\n|\\\\x0A)";
  EXPECT_THAT(log, ContainsRegex("ERROR .*PANIC in gui panicked at [^ ]*crash_reporter_test\\.cc:[0-9]+:[0-9]+:" + nl +
                                 "invariant broken in /Users/alice/work" + nl));
  EXPECT_THAT(log, ContainsRegex(nl + " +[0-9]+: 0x[0-9a-f]+ - [^\n]*break_an_invariant\\(\\)" + nl));
  EXPECT_THAT(log, ContainsRegex(nl + " +[0-9]+: 0x[0-9a-f]+ - [^\n]*PanicIsLoggedAndRecordedThenTheProcessAborts"));

  EXPECT_EQ(counter_count(scratch.path(), metrics::MetricEvent::ApplicationCrashDetectedGui()), "1");
  const nlohmann::json crash = crash_log_fields(scratch.path());
  ASSERT_TRUE(crash.is_object()) << crash.dump();
  EXPECT_EQ(crash.value("process", ""), "gui");
  EXPECT_THAT(crash.value("message", ""),
              ContainsRegex("^panicked at [^\n]*crash_reporter_test\\.cc:[0-9]+:[0-9]+:\n"
                            "invariant broken in /Users/\\[REDACTED\\]/work\n +0: 0x"));
}

TEST(CrashReporterDeathTest, UncaughtExceptionIsReportedAsAPanic) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedScratch scratch;
  create_store(scratch.path());
  EXPECT_EXIT(
      {
        set_up_crash_reporting(scratch.path(), "agent", metrics::MetricEvent::ApplicationCrashDetectedAgent());
        std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");

  const std::string log = read_all_files(scratch.path(), "ovra_vpn_client_crash_test");
  EXPECT_THAT(log, ContainsRegex("PANIC in agent panicked at <unknown location>:(\n|\\\\x0A)"
                                 "uncaught exception: nobody catches this"));
  EXPECT_THAT(log, HasSubstr("__cxa_throw"));  // the stack of the throw, not of an unwind
  EXPECT_EQ(counter_count(scratch.path(), metrics::MetricEvent::ApplicationCrashDetectedAgent()), "1");
  EXPECT_EQ(crash_log_fields(scratch.path()).value("process", ""), "agent");
}

TEST(CrashReporterDeathTest, WithoutAHookThePanicGoesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(panic("no hook here"), "thread panicked: panicked at src/common/crash_reporter_test.cc:[0-9]+:[0-9]+:\nno hook here");
}

// A panic inside the report itself must not start another report.
class PanickingRecorder : public metrics::MetricsRecorder {
 public:
  void record(metrics::MetricEvent) noexcept override { panic("recorder broke"); }
};

TEST(CrashReporterDeathTest, FaultDuringAReportAbortsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        metrics::GLOBAL_RECORDER.install(std::make_shared<PanickingRecorder>());
        install_panic_hook("gui", metrics::MetricEvent::ApplicationCrashDetectedGui(), zorv_pellux_common::real_clock());
        report_task_exception(std::make_exception_ptr(std::runtime_error("first")), std::source_location::current());
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

// Writes every event straight to standard error, so that a death test sees
// what a dying child logged.
class StderrSink : public logging::EventSink {
 public:
  StderrSink() : override_(this) {}
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::Event& e) override {
    std::string line(e.message);
    for (const auto& f : e.fields) line += fmt::format(" {}={}", f.name, f.value);
    line += "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }

 private:
  logging::SinkOverride override_;
};

// The crash events of a panic are recorded on a helper thread; a fault there
// belongs to the report too and must not be reported as a panic of its own.
TEST(CrashReporterDeathTest, FaultWhileRecordingAPanicAbortsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static StderrSink sink;
        metrics::GLOBAL_RECORDER.install(std::make_shared<PanickingRecorder>());
        install_panic_hook("gui", metrics::MetricEvent::ApplicationCrashDetectedGui(), zorv_pellux_common::real_clock());
        panic("first fault");
      },
      ::testing::KilledBySignal(SIGABRT),
      ::testing::AllOf(HasSubstr("PANIC in gui"), HasSubstr("first fault"),
                       ::testing::Not(HasSubstr("recorder broke"))));
}

// ---- A dying process among threads that log ---------------------------------

enum class Death { Abort, Fault, Panic };

[[gnu::noinline]] void die_by(Death how) {
  switch (how) {
    case Death::Abort:
      std::abort();
    case Death::Fault: {
      volatile int* volatile nowhere = nullptr;
      *nowhere = 1;
      break;
    }
    case Death::Panic:
      panic("given up");
  }
  std::abort();
}

struct DeathCase {
  const char* what;
  Death how;
  int signal;
};
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.what; }
class CrashUnderLoadDeathTest : public ::testing::TestWithParam<DeathCase> {};

// One of 64 threads that log ends the process by a fault, an abort or a
// panic: the lines it logged before (and the others') reach the file, and a
// panic's own line too.
TEST_P(CrashUnderLoadDeathTest, LinesLoggedBeforeTheEndReachTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const DeathCase c = GetParam();
  SharedScratch scratch;
  create_store(scratch.path());
  // AddressSanitizer reports a fault itself and exits.
  const auto ended_by_it = [&](int status) {
#ifdef __SANITIZE_ADDRESS__
    if (c.how == Death::Fault) return WIFEXITED(status) && WEXITSTATUS(status) != 0;
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == c.signal;
  };
  EXPECT_EXIT(
      {
        set_up_crash_reporting(scratch.path(), "agent", metrics::MetricEvent::ApplicationCrashDetectedAgent());
        flush_log_on_fatal_signals();
        for (int t = 0; t < 63; ++t) {
          std::thread([t] {
            for (int i = 0; i < 100; ++i) {
              logging::info("zorv_pellux_common", "busy", logging::field("thread", t), logging::field("i", i));
            }
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
          }).detach();
        }
        std::thread([how = c.how] {
          for (int i = 0; i < 100; ++i) logging::info("zorv_pellux_common", "dying thread", logging::field("i", i));
          logging::info("zorv_pellux_common", "last words");
          die_by(how);
        }).join();
      },
      ended_by_it, "");

  const std::string log = read_all_files(scratch.path(), "ovra_vpn_client_crash_test");
  EXPECT_TRUE(log.starts_with("# crash test\n")) << log.substr(0, 200);
  std::size_t dying_lines = 0;
  for (auto at = log.find(" dying thread i="); at != std::string::npos; at = log.find(" dying thread i=", at + 1)) {
    ++dying_lines;
  }
  EXPECT_EQ(dying_lines, 100u);
  EXPECT_THAT(log, HasSubstr(" last words\n"));
  if (c.how == Death::Panic) {
    EXPECT_THAT(log, HasSubstr("PANIC in agent panicked at "));
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, CrashUnderLoadDeathTest,
                         ::testing::Values(DeathCase{"Abort", Death::Abort, SIGABRT},
                                           DeathCase{"Fault", Death::Fault, SIGSEGV},
                                           DeathCase{"Panic", Death::Panic, SIGABRT}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Faults while the crash flush is under way -------------------------------

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Threads of the child that have begun to fault; the writer is held at its
// first write (the header) until `faults_expected` have, and a little longer:
// a process whose second fault, or whose overflow, goes unhandled ends in
// that pause, before any line is written.
std::atomic<int> faults_begun{0};
int faults_expected = 1;

std::string header_held_until_the_faults() {
  while (faults_begun.load() < faults_expected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return "# crash test\n";
}

[[gnu::noinline]] void fault() {
  faults_begun.fetch_add(1);
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

volatile bool stop_recursing = false;

[[gnu::noinline]] int overflow_the_stack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (stop_recursing) return frame[0];
  return overflow_the_stack(depth + 1) + frame[0];
}

void overflow() {
  faults_begun.fetch_add(1);
  (void)overflow_the_stack(0);
}

enum class Fault { TwoThreads, MainThreadOverflow, StartedThreadOverflow };

// In the child: ten lines, then `how`, while the writer is held. Logging's
// clock stands still, so the flush's bound is not what lets the writer through.
[[noreturn]] void fault_with_the_writer_held(const fs::path& dir, Fault how) {
  faults_expected = how == Fault::TwoThreads ? 2 : 1;
  auto still = std::make_shared<pellux_testing::FakeClock>(std::chrono::system_clock::now(), LocalDate{2025, 3, 4},
                                                           pellux_testing::FakeClock::Waits::held);
  set_up_crash_reporting(dir, "agent", metrics::MetricEvent::ApplicationCrashDetectedAgent(),
                         {.clock = std::move(still), .header = header_held_until_the_faults});
  flush_log_on_fatal_signals();
  for (int i = 0; i < 10; ++i) logging::info("zorv_pellux_common", "before the fault", logging::field("i", i));
  switch (how) {
    case Fault::TwoThreads: {
      std::thread first(fault);
      while (faults_begun.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::thread(fault).join();
      first.join();
      break;
    }
    case Fault::MainThreadOverflow: {
      // A small stack, whatever the limit the test runs under.
      const rlimit small{1 << 20, 1 << 20};
      if (::setrlimit(RLIMIT_STACK, &small) != 0) _exit(5);
      overflow();
      break;
    }
    case Fault::StartedThreadOverflow:
      if (auto t = start_thread("overflowing", overflow, {.stack_size = 256 * 1024})) t->join();
      break;
  }
  _exit(6);
}

struct FaultCase {
  const char* what;
  Fault fault;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }
class FaultDuringFlushDeathTest : public ::testing::TestWithParam<FaultCase> {};

// Ten lines logged, then the process faults while its writer is held: a
// second thread faulting while the first one's flush is under way, or a
// thread that overflows its stack, still lets the flush write every line
// before the process ends by the fault.
TEST_P(FaultDuringFlushDeathTest, LinesLoggedBeforeTheFaultReachTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedScratch scratch;
  create_store(scratch.path());
  const auto ended_by_it = [](int status) {
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer reports a fault itself and exits.
    if (WIFEXITED(status)) return WEXITSTATUS(status) != 0;
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
  };
  EXPECT_EXIT(fault_with_the_writer_held(scratch.path(), GetParam().fault), ended_by_it, "");

  const std::string log = read_all_files(scratch.path(), "ovra_vpn_client_crash_test");
  EXPECT_EQ(count_of(log, " before the fault i="), 10u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultDuringFlushDeathTest,
    ::testing::Values(FaultCase{"SecondThreadFaultsDuringTheFirstsFlush", Fault::TwoThreads},
                      FaultCase{"MainThreadOverflowsItsStack", Fault::MainThreadOverflow},
                      FaultCase{"StartedThreadOverflowsItsStack", Fault::StartedThreadOverflow}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- A crash on the log writer's own thread ------------------------------------

// The exit code of a child whose crash on the writer's thread read logging's
// clock: a wait for the writer, which cannot write while it waits.
constexpr int kWaitedForTheWriter = 42;

// Real time for logging until the writer's thread starts to crash; a wait
// on the clock from then on ends the child with kWaitedForTheWriter.
class WriterCrashClock final : public Clock {
 public:
  static inline std::atomic<bool> crashing{false};

  time_point now() const override {
    if (crashing.load()) _exit(kWaitedForTheWriter);
    return real_->now();
  }
  wall_time_point wall_now() const override { return real_->wall_now(); }
  LocalDate today() const override { return real_->today(); }
  void sleep_for(duration d) const override { real_->sleep_for(d); }
  bool wake_at(time_point deadline, std::weak_ptr<const void> waiter, std::function<void()> wake) const override {
    if (crashing.load()) _exit(kWaitedForTheWriter);
    return real_->wake_at(deadline, std::move(waiter), std::move(wake));
  }

 private:
  std::shared_ptr<const Clock> real_ = zorv_pellux_common::real_clock();
};

enum class WriterCrash { Fault, Panic };
WriterCrash writer_crash = WriterCrash::Fault;

// The writer's first write is the header: the crash happens there.
std::string header_that_crashes_the_writer() {
  WriterCrashClock::crashing.store(true);
  if (writer_crash == WriterCrash::Panic) panic("the writer broke");
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
  return "";
}

// In the child: one line, whose writing crashes the writer.
[[noreturn]] void crash_the_writer(const fs::path& dir, WriterCrash how) {
  writer_crash = how;
  set_up_crash_reporting(dir, "agent", metrics::MetricEvent::ApplicationCrashDetectedAgent(),
                         {.clock = std::make_shared<WriterCrashClock>(), .header = header_that_crashes_the_writer});
  flush_log_on_fatal_signals();
  logging::info("zorv_pellux_common", "never written");
  for (;;) ::pause();
}

// A fault or a panic on the writer's own thread ends the process without
// waiting for the lines the writer would have written.
TEST(CrashReporterDeathTest, ACrashOnTheWritersOwnThreadDoesNotWaitForIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    WriterCrash crash;
    int signal;
  };
  for (const Case c : {Case{WriterCrash::Fault, SIGSEGV}, Case{WriterCrash::Panic, SIGABRT}}) {
    SCOPED_TRACE(c.signal);
    SharedScratch scratch;
    create_store(scratch.path());
    const auto ended_by_it = [&](int status) {
#ifdef __SANITIZE_ADDRESS__
      // AddressSanitizer reports a fault itself and exits.
      if (c.crash == WriterCrash::Fault && WIFEXITED(status)) {
        return WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kWaitedForTheWriter;
      }
#endif
      return WIFSIGNALED(status) && WTERMSIG(status) == c.signal;
    };
    EXPECT_EXIT(crash_the_writer(scratch.path(), c.crash), ended_by_it, "");
  }
}

// Run in a child: the hook, once installed, stays for the process.
TEST(CrashReporterDeathTest, TaskExceptionIsReportedAndTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_panic_hook("gui", metrics::MetricEvent::ApplicationCrashDetectedGui(), zorv_pellux_common::real_clock());
        pellux_testing::LogCapture logs;
        runtime::Runtime rt(zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 1});
        auto failing = []() -> asio::awaitable<int> {
          throw std::logic_error("task broke");
          co_return 0;
        };
        bool caller_saw_it = false;
        try {
          rt.block_on(failing());
        } catch (const std::logic_error& e) {
          caller_saw_it = std::string(e.what()) == "task broke";
        }
        auto panics = logs.with_message("PANIC in gui");
        bool reported = panics.size() == 1 &&
                        panics[0].field("message").find("uncaught exception in task: task broke\n") !=
                            std::string::npos &&
                        panics[0].field("message").find("crash_reporter_test.cc") != std::string::npos;
        // Cancellation is not a fault.
        logs.clear();
        rt.block_on(runtime::with_time_limit(runtime::sleep_for(std::chrono::hours(1), *real_clock()), std::chrono::milliseconds(1), *real_clock()));
        bool quiet = logs.events().empty();
        std::fflush(nullptr);
        _exit(caller_saw_it && reported && quiet ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorv_pellux_common::crash_reporter
