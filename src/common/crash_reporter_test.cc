#include "common/crash_reporter.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "common/logging/setup.h"
#include "common/metrics/recorder.h"
#include "common/metrics/store.h"
#include "common/runtime/runtime.h"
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

// In the child: real logging into the scratch directory (with a header of
// its own, so that nothing reads the installed bundle), the metrics store
// beside <dir>/data opened as the deliverables open it, and the hook.
void set_up_crash_reporting(const fs::path& dir, std::string_view component, metrics::MetricEvent counter) {
  logging::LoggingOptions options;
  options.settings.filter_text = "info";
  options.clock = zorv_pellux_common::real_clock();
  options.header = [] { return std::string("# crash test\n"); };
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
