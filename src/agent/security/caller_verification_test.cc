/*
 * Exercises verify_caller on each refusal path and on a root caller, checking the returned status,
 * the one log line with its target, message and fields, and the metric events recorded; it also
 * checks read_connection_info against a real Unix socket pair and an invalid descriptor.
 * MetricsCapture is process-wide, so each check drains it first and compares only what its own
 * call recorded.
 */
#include "agent/security/caller_verification.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "log_capture.h"
#include "metrics_capture.h"

namespace ovra_vpn_client_agent::security {
namespace {

using pellux_testing::MetricsCapture;
using zorv_pellux_common::logging::Level;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::security::caller_verification::unix";

// Builds connection information whose credentials carry the given user id and an optional process
// id, so the no-PID case can be made.
ConnectionInfo peer(uid_t uid, std::optional<pid_t> pid) { return {PeerCredentials{uid, 0, pid}}; }

TEST(VerifyCaller, RefusesEveryCallerButRootWithItsReason) {
  struct Case {
    const char* name;
    std::optional<ConnectionInfo> connection;
    std::string status;
    std::string log;
    std::string error_field;  // "Rejecting caller..." only
    std::string metric;
  };
  // One case for each reason credentials can be unavailable, plus a non-root caller; all four must
  // end in PERMISSION_DENIED with exactly one warning line and one metric event.
  const Case cases[] = {
      {"no connection information", std::nullopt, "caller credentials unavailable",
       "Rejecting caller: could not read peer credentials", "no UDS connection info available",
       "AgentCallerValidationFailure { reason: CredentialsUnavailable }"},
      {"no credentials", ConnectionInfo{}, "caller credentials unavailable",
       "Rejecting caller: could not read peer credentials", "no peer credentials available on connection",
       "AgentCallerValidationFailure { reason: CredentialsUnavailable }"},
      // Root without a process id is refused before the user id is looked at.
      {"root without a process id", peer(0, std::nullopt), "caller credentials unavailable",
       "Rejecting caller: could not read peer credentials", "peer credentials carried no PID",
       "AgentCallerValidationFailure { reason: CredentialsUnavailable }"},
      {"uid 501", peer(501, 4242), "caller is not privileged; only privileged identity can call the agent",
       "Rejecting non-root caller", "<absent>", "AgentCallerValidationFailure { reason: NotRoot }"},
  };
  auto& metrics = MetricsCapture::installed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops events left by earlier tests or cases, so the comparison below sees only this call's
    // event.
    metrics.take();
    pellux_testing::LogCapture logs;
    // No `held_back` list is passed, so the refusal's metric event is recorded at once and
    // MetricsCapture can see it.
    auto verdict = verify_caller(c.connection ? &*c.connection : nullptr);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().error_code(), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(verdict.error().error_message(), c.status);
    // Refusals carry only a code and a message, never binary details.
    EXPECT_EQ(verdict.error().error_details(), "");
    const auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_EQ(events[0].target, kTarget);
    EXPECT_EQ(events[0].message, c.log);
    // The non-root case expects "<absent>": its line carries the caller's ids instead of an error
    // field.
    EXPECT_EQ(events[0].field("error"), c.error_field);
    EXPECT_EQ(metrics.take(), std::vector<std::string>{c.metric});
  }
}

TEST(VerifyCaller, NonRootLineNamesTheCaller) {
  pellux_testing::LogCapture logs;
  const auto connection = peer(501, 4242);
  (void)verify_caller(&connection);
  // Filters by message, so only the refusal line is checked, whatever else is logged.
  const auto lines = logs.with_message("Rejecting non-root caller");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("caller_uid"), "501");
  EXPECT_EQ(lines[0].field("caller_pid"), "4242");
}

TEST(VerifyCaller, RootPassesWithATraceLineOnly) {
  auto& metrics = MetricsCapture::installed();
  metrics.take();
  pellux_testing::LogCapture logs;
  const auto connection = peer(0, 77);
  // Root passes with only a trace line, and no metric event is recorded.
  EXPECT_TRUE(verify_caller(&connection).has_value());
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Trace);
  EXPECT_EQ(events[0].message, "Caller authenticated as root");
  EXPECT_EQ(events[0].field("caller_pid"), "77");
  EXPECT_TRUE(metrics.take().empty());
}

TEST(ReadConnectionInfo, ReadsThePeersIdentity) {
  int pair[2];
  // Both ends belong to this process, so the peer credentials read must be the test's own user id
  // and process id.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const auto info = read_connection_info(pair[0]);
  ::close(pair[0]);
  ::close(pair[1]);
  ASSERT_TRUE(info.credentials.has_value());
  EXPECT_EQ(info.credentials->uid, ::getuid());
  // An invalid descriptor fails the read and yields empty connection information.
  EXPECT_EQ(info.credentials->pid, ::getpid());

  // Not a socket: no credentials.
  EXPECT_FALSE(read_connection_info(-1).credentials.has_value());
}

}  // namespace
}  // namespace ovra_vpn_client_agent::security
