/*
 * Tests the failure reporting of the program frame. record_startup_failure must emit exactly two
 * metric events holding the stage and a sanitised, length-bounded error text. report_fatal must
 * log one fatal error line that joins the whole chain. MetricsCapture::installed() collects events
 * for the whole process, so each check drains it with take() first.
 */
#include "agent/run.h"

#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "metrics_capture.h"

namespace ovra_vpn_client_agent {
namespace {

using pellux_testing::MetricsCapture;
using zorv_pellux_common::metrics::dimensions::AgentStartupStage;

// Builds the debug text that the captured AgentStartupFailureLog event is expected to print, with
// the detail in quotes.
std::string startup_failure_log(const std::string& stage, const std::string& detail) {
  return "AgentStartupFailureLog { failure_stage: " + stage + ", error_detail: \"" + detail + "\" }";
}

TEST(RecordStartupFailure, RecordsTheSanitisedChainCutTo1024Bytes) {
  const std::string three_byte = "\u20AC";  // €
  struct Case {
    const char* name;
    ErrorChain error;
    AgentStartupStage stage;
    std::string stage_name;
    std::string detail;
  };
  // A cut text keeps 1021 bytes plus "..." for 1024 in all, so 2000 'a' become 1021 'a' and "...".
  // When the cut would split the three-byte € at bytes 1020 to 1022, it backs off to 1020, and
  // that case ends with 1023 bytes.
  const Case cases[] = {
      {"chain", ErrorChain("Is a directory (os error 21)").context("Failed to remove existing socket file"),
       AgentStartupStage::Transport, "Transport", "Failed to remove existing socket file: Is a directory (os error 21)"},
      {"home paths sanitised", ErrorChain("/home/alice/x is a symlink, refusing to proceed"), AgentStartupStage::Lock,
       "Lock", "/home/[REDACTED]/x is a symlink, refusing to proceed"},
      {"exactly 1024 bytes kept", ErrorChain(std::string(1024, 'a')), AgentStartupStage::Server, "Server",
       std::string(1024, 'a')},
      {"2000 bytes cut", ErrorChain(std::string(2000, 'a')), AgentStartupStage::Runtime, "Runtime",
       std::string(1021, 'a') + "..."},
      // Byte 1021 lies inside a character that starts at 1020.
      {"cut at a character boundary", ErrorChain(std::string(1020, 'a') + three_byte + std::string(100, 'b')),
       AgentStartupStage::Runtime, "Runtime", std::string(1020, 'a') + "..."},
  };
  auto& metrics = MetricsCapture::installed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops events left from earlier cases or tests, so the comparison sees only this call's two
    // events.
    metrics.take();
    record_startup_failure(c.stage, c.error);
    EXPECT_EQ(metrics.take(),
              (std::vector<std::string>{"AgentStartupFailure", startup_failure_log(c.stage_name, c.detail)}));
  }
}

TEST(ReportFatal, LogsTheWholeChainAsFatal) {
  auto& metrics = MetricsCapture::installed();
  metrics.take();
  pellux_testing::LogCapture logs;
  // report_fatal also hands the program frame the Runtime stage's exit code; this test checks only
  // the log line and the two metric events.
  report_fatal("Failed to register shutdown handlers", AgentStartupStage::Runtime,
               ErrorChain("Invalid argument (os error 22)").context("Failed to register SIGTERM handler"));
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, zorv_pellux_common::logging::Level::Error);
  EXPECT_EQ(events[0].target, "ovra_vpn_client_agent");
  EXPECT_EQ(events[0].message,
            "Failed to register shutdown handlers: Failed to register SIGTERM handler: Invalid argument (os error 22)");
  EXPECT_EQ(events[0].field("fatal"), "true");
  EXPECT_EQ(metrics.take().size(), 2u);
}

}  // namespace
}  // namespace ovra_vpn_client_agent
