#include "grpc_support/grpc_log_bridge.h"

#include <grpc/support/log.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "common/logging/filter.h"

namespace zorv_pellux_grpc_support {
namespace {

namespace logging = zorv_pellux_common::logging;

// Keeps, as text, the events a filter lets through.
class FilteredCapture final : public logging::EventSink {
 public:
  explicit FilteredCapture(std::string_view filter) : filter_(logging::Filter::parse(filter)) {}
  bool enabled(logging::Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  void write(const logging::Event& e) override {
    std::lock_guard lock(mu_);
    text_ += fmt::format("{} {} {}", logging::level_name(e.level), e.target, e.message);
    for (const auto& f : e.fields) text_ += fmt::format(" {}={}", f.name, f.value);
    text_ += "\n";
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  logging::Filter filter_;
  mutable std::mutex mu_;
  std::string text_;
};

// gRPC's records reach the log under "grpc" with their levels mapped, and
// gRPC is asked for no more than the filter keeps. Each case runs in a child:
// the bridge and gRPC's verbosity are set once per process.
TEST(GrpcLogBridge, RecordsFollowTheFilterForTheGrpcTarget) {
  struct Case {
    const char* filter;
    gpr_log_severity verbosity;
    std::string expected;
  };
  const std::string debug_line = "DEBUG grpc debug record file=chttp2.cc line=1\n";
  const std::string info_line = "INFO grpc info record 2 file=chttp2.cc line=2\n";
  const std::string error_line = "ERROR grpc error record file=chttp2.cc line=3\n";
  const Case cases[] = {
      {"debug", GPR_LOG_SEVERITY_DEBUG, debug_line + info_line + error_line},
      {"debug,grpc=info", GPR_LOG_SEVERITY_INFO, info_line + error_line},
      {"warn", GPR_LOG_SEVERITY_ERROR, error_line},
      {"zorv_pellux_common=debug", GPR_LOG_SEVERITY_ERROR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::string seen = pellux_testing::in_child(
        [&] {
          FilteredCapture capture(c.filter);
          logging::SinkOverride route(&capture);
          install_grpc_log_bridge();
          install_grpc_log_bridge();  // a second call changes nothing
          const bool verbosity_matches = gpr_should_log(c.verbosity) &&
                                         (c.verbosity == GPR_LOG_SEVERITY_DEBUG ||
                                          !gpr_should_log(static_cast<gpr_log_severity>(c.verbosity - 1)));
          gpr_log("chttp2.cc", 1, GPR_LOG_SEVERITY_DEBUG, "debug record");
          gpr_log("chttp2.cc", 2, GPR_LOG_SEVERITY_INFO, "info record %d", 2);
          gpr_log("chttp2.cc", 3, GPR_LOG_SEVERITY_ERROR, "error record");
          return fmt::format("verbosity {}\n{}", verbosity_matches ? "matches" : "differs", capture.text());
        },
        /*drop=*/false);
    EXPECT_EQ(seen, "verbosity matches\n" + c.expected);
  }
}

// Records gRPC makes before logging is set up (the agent starts gRPC first)
// reach the log once the bridge is installed, in their order and ahead of the
// later ones; gRPC is asked from the start for what PELLUX_LOG's filter keeps
// (its default is errors only).
TEST(GrpcLogBridge, RecordsBeforeTheBridgeAreLoggedWhenItIsInstalled) {
  struct Case {
    const char* pellux_log;  // null: unset
    gpr_log_severity verbosity;
    std::string expected;
  };
  const std::string info_line = "INFO grpc held info file=server.cc line=1\n";
  const std::string error_line = "ERROR grpc held error file=server.cc line=2\n";
  const std::string later_line = "ERROR grpc later error file=server.cc line=3\n";
  const Case cases[] = {
      {nullptr, GPR_LOG_SEVERITY_INFO, info_line + error_line + later_line},
      // A filter of the user's own caps gRPC at info, whatever it asks for.
      {"debug", GPR_LOG_SEVERITY_INFO, info_line + error_line + later_line},
      {"warn", GPR_LOG_SEVERITY_INFO, info_line + error_line + later_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pellux_log != nullptr ? c.pellux_log : "unset");
    const std::string seen = pellux_testing::in_child(
        [&] {
          if (c.pellux_log != nullptr) {
            ::setenv("PELLUX_LOG", c.pellux_log, 1);
          } else {
            ::unsetenv("PELLUX_LOG");
          }
          hold_grpc_log_until_bridged();
          const bool verbosity_matches =
              gpr_should_log(c.verbosity) && !gpr_should_log(static_cast<gpr_log_severity>(c.verbosity - 1));
          gpr_log("server.cc", 1, GPR_LOG_SEVERITY_INFO, "held info");
          gpr_log("server.cc", 2, GPR_LOG_SEVERITY_ERROR, "held error");
          // Logging is set up only now.
          FilteredCapture capture(logging::settings_from_env().filter_text);
          logging::SinkOverride route(&capture);
          install_grpc_log_bridge();
          gpr_log("server.cc", 3, GPR_LOG_SEVERITY_ERROR, "later error");
          return fmt::format("verbosity {}\n{}", verbosity_matches ? "matches" : "differs", capture.text());
        },
        /*drop=*/false);
    EXPECT_EQ(seen, "verbosity matches\n" + c.expected);
  }
}

// What is held is bounded: the first records are kept, the rest counted.
TEST(GrpcLogBridge, HeldRecordsAreBoundedAndTheRestCounted) {
  const std::string seen = pellux_testing::in_child(
      [] {
        hold_grpc_log_until_bridged();
        for (std::size_t i = 0; i < kHeldGrpcRecords + 2; ++i) {
          gpr_log("server.cc", static_cast<int>(i), GPR_LOG_SEVERITY_ERROR, "record %zu", i);
        }
        FilteredCapture capture("info");
        logging::SinkOverride route(&capture);
        install_grpc_log_bridge();
        return capture.text();
      },
      /*drop=*/false);
  const std::string first = "ERROR grpc record 0 file=server.cc line=0\n";
  const std::string last = fmt::format("ERROR grpc record {0} file=server.cc line={0}\n", kHeldGrpcRecords - 1);
  const std::string dropped = "WARN grpc gRPC log records dropped before logging was set up dropped=2\n";
  EXPECT_TRUE(seen.starts_with(first)) << seen.substr(0, 200);
  EXPECT_TRUE(seen.ends_with(last + dropped)) << seen.substr(seen.size() > 300 ? seen.size() - 300 : 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), static_cast<long>(kHeldGrpcRecords + 1));
}

}  // namespace
}  // namespace zorv_pellux_grpc_support
