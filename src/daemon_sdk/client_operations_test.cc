// Profile, preference and diagnostic operations, and disconnect_all with its
// deadline, against the test daemon.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon_sdk/error.h"
#include "daemon_sdk/test_client.h"
#include "log_capture.h"

namespace zorv_pellux_client_daemon_sdk {
namespace {

using nlohmann::json;
using pellux_testing::LogCapture;
using pellux_testing::FakeClock;
using zorv_pellux_common::logging::Level;
using namespace std::chrono_literals;

// This code is expected on errors built by the client itself, such as missing preferences or the
// timeout, and on a daemon error that carries no apiError.
constexpr std::int32_t kApplicationFailure = 0x40000000;
// This is the apiError code the daemon's error carries in the error-mapping test, and it is
// expected back as the SdkError code.
constexpr std::int32_t kProfileNotFound = 0x10000002;

// One expected log line. Its fields are string pairs in the order they were logged, and they are
// compared exactly with the captured line.
struct Line {
  Level level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

// The operation as run by the test, its result rendered as JSON to compare.
using Operation = std::function<std::expected<json, SdkError>(DaemonClient&, pellux_testing::EventLoop&)>;

// Turns each operation's typed result into JSON so that one table can hold every operation. Errors
// pass through unchanged. A void result becomes JSON null without calling render, which is why
// void operations pass 0 as a placeholder render.
template <class T, class F>
std::expected<json, SdkError> rendered(std::expected<T, SdkError> result, F render) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return json(nullptr);
  } else {
    return render(*result);
  }
}

struct OperationCase {
  const char* name;
  const char* method;
  Operation run;
  // What the request carried, as the daemon decoded it.
  json request;
  // The daemon's reply message.
  json reply;
  // This is what rendered should produce from the reply.
  json result;
  // The line logged before the call. It is expected in both the success and the error test.
  Line before;
  // The line logged only after a successful call.
  Line after;
};

class OperationsTest : public pellux_testing::ClientTest {};

// The same table drives the success test and the error test. In the error test each case's reply
// is replaced by an error, and the request and result columns are ignored.
std::vector<OperationCase> operation_cases() {
  return {
      {"list_profiles", "ListProfiles",
       [](DaemonClient& c, auto& loop) {
         // Absent fields decode to defaults, so profile "a" renders as an empty region and 0. The
         // reply's "7" for imported_at comes back as the number 7.
         return rendered(loop.run(c.list_profiles()), [](const std::vector<ProfileListItem>& v) {
           json out = json::array();
           for (const auto& p : v) out.push_back({p.profile_name, p.kelv_endpoint_region, p.imported_at});
           return out;
         });
       },
       json::object(),
       {{"profiles",
         {{{"profile_name", "b"}, {"kelv_endpoint_region", "us"}, {"imported_at", "7"}},
          {{"profile_name", "a"}}}}},
       json::array({json::array({"b", "us", 7}), json::array({"a", "", 0})}),
       {Level::Debug, "Requesting list of profiles", {}},
       {Level::Debug, "Retrieved profiles successfully", {}}},
      {"list_profiles, none", "ListProfiles",
       [](DaemonClient& c, auto& loop) {
         // An empty reply object has no profiles field, so the list is empty and renders as its
         // size 0.
         return rendered(loop.run(c.list_profiles()),
                         [](const std::vector<ProfileListItem>& v) { return json(v.size()); });
       },
       json::object(), json::object(), 0,
       {Level::Debug, "Requesting list of profiles", {}},
       {Level::Debug, "Retrieved profiles successfully", {}}},
      {"create_connection_profile", "CreateConnectionProfile",
       [](DaemonClient& c, auto& loop) {
         // The decoded request shows no "global" key, since false is the default value and is
         // omitted. The ignored flags come back in the daemon's order.
         return rendered(loop.run(c.create_connection_profile("work", "/tmp/work.ovpn", false)),
                         [](const std::vector<std::string>& v) { return json(v); });
       },
       {{"profile_name", "work"}, {"config_path", "/tmp/work.ovpn"}},
       {{"ignored_flags", {"dev-node", "route-noexec"}}},
       {"dev-node", "route-noexec"},
       {Level::Debug, "Creating connection profile", {{"profile_name", "work"}, {"global", "false"}}},
       {Level::Debug, "Profile created successfully", {{"profile_name", "work"}}}},
      {"create_connection_profile, global", "CreateConnectionProfile",
       [](DaemonClient& c, auto& loop) {
         // Empty strings are defaults too, so only global shows in the decoded request.
         return rendered(loop.run(c.create_connection_profile("", "", true)),
                         [](const std::vector<std::string>& v) { return json(v); });
       },
       {{"global", true}}, json::object(), json::array(),
       {Level::Debug, "Creating connection profile", {{"profile_name", ""}, {"global", "true"}}},
       {Level::Debug, "Profile created successfully", {{"profile_name", ""}}}},
      {"delete_profile", "DeleteProfile",
       [](DaemonClient& c, auto& loop) { return rendered(loop.run(c.delete_profile("work")), 0); },
       {{"profile_name", "work"}}, json::object(), nullptr,
       {Level::Debug, "Requesting deletion of profile", {{"profile_name", "work"}}},
       {Level::Debug, "Profile deleted successfully", {{"profile_name", "work"}}}},
      {"get_openvpn_config", "GetOpenvpnConfig",
       [](DaemonClient& c, auto& loop) {
         // The config text comes back verbatim, newlines included.
         return rendered(loop.run(c.get_openvpn_config("work")), [](const std::string& s) { return json(s); });
       },
       {{"profile_name", "work"}}, {{"config", "client\nremote vpn.example 1194\n"}},
       "client\nremote vpn.example 1194\n",
       {Level::Debug, "Requesting OpenVPN config for profile", {{"profile_name", "work"}}},
       {Level::Debug, "Retrieved OpenVPN config successfully", {{"profile_name", "work"}}}},
      {"list_preferences", "ListPreferences",
       [](DaemonClient& c, auto& loop) {
         return rendered(loop.run(c.list_preferences()), [](const pellux::Preferences& p) {
           // enable_telemetry is absent from the reply, so it reads as false.
           return json({p.enable_telemetry(), p.enable_user_profile_management(), p.max_connections()});
         });
       },
       json::object(), {{"preferences", {{"enable_user_profile_management", true}, {"max_connections", 2}}}},
       {false, true, 2},
       {Level::Debug, "Requesting list of preferences.", {}},
       {Level::Debug, "Retrieved preferences successfully.", {}}},
      {"put_preference", "PutPreference",
       [](DaemonClient& c, auto& loop) {
         return rendered(loop.run(c.put_preference("enable_telemetry", "true")), 0);
       },
       {{"key", "enable_telemetry"}, {"value", "true"}}, json::object(), nullptr,
       {Level::Debug, "Requesting put preference.", {{"key", "enable_telemetry"}, {"value", "true"}}},
       {Level::Debug, "Successfully put preference.", {{"key", "enable_telemetry"}, {"value", "true"}}}},
      {"list_connections", "ListConnections",
       [](DaemonClient& c, auto& loop) {
         // Connections keep the daemon's order, "b" before "a", with no sorting.
         return rendered(loop.run(c.list_connections()), [](const std::vector<pellux::ConnectionStatus>& v) {
           json out = json::array();
           for (const auto& s : v) out.push_back({s.profile_name(), s.state()});
           return out;
         });
       },
       json::object(),
       {{"connections", {{{"profile_name", "b"}, {"state", 2}}, {{"profile_name", "a"}, {"state", 7}}}}},
       json::array({json::array({"b", 2}), json::array({"a", 7})}),
       {Level::Trace, "Requesting list of active connections", {}},
       {Level::Debug, "Retrieved active connections", {{"count", "2"}}}},
      {"list_connections, none", "ListConnections",
       [](DaemonClient& c, auto& loop) {
         // With no connections the count field is "0".
         return rendered(loop.run(c.list_connections()),
                         [](const std::vector<pellux::ConnectionStatus>& v) { return json(v.size()); });
       },
       json::object(), json::object(), 0,
       {Level::Trace, "Requesting list of active connections", {}},
       {Level::Debug, "Retrieved active connections", {{"count", "0"}}}},
      {"send_diagnostic_logs", "SendDiagnosticLogs",
       [](DaemonClient& c, auto& loop) {
         // The directory is passed through unchanged, and the reference id is returned as the
         // daemon sent it.
         return rendered(loop.run(c.send_diagnostic_logs("/home/alice/.config/OvraVPNClient/logs")),
                         [](const std::string& s) { return json(s); });
       },
       {{"caller_log_dir", "/home/alice/.config/OvraVPNClient/logs"}}, {{"reference_id", "DIAG-42 x"}},
       "DIAG-42 x",
       {Level::Debug, "Requesting diagnostic log upload",
        {{"caller_log_dir", "/home/alice/.config/OvraVPNClient/logs"}}},
       {Level::Info, "Diagnostic logs sent", {{"reference_id", "DIAG-42 x"}}}},
      {"disconnect_all", "StopConnectionsBeforeQuit",
       [](DaemonClient& c, auto& loop) { return rendered(loop.run(c.disconnect_all()), 0); },
       json::object(), json::object(), nullptr,
       {Level::Debug, "Requesting disconnection from all connections", {}},
       {Level::Info, "All connections disconnected", {}}},
  };
}

// Requires exactly one captured line with the message, then checks its level, target and fields. A
// failed ASSERT here returns only from this helper, so the calling test goes on to its later
// checks.
void expect_line(const LogCapture& logs, const Line& line) {
  auto found = logs.with_message(line.message);
  ASSERT_EQ(found.size(), 1u) << line.message;
  EXPECT_EQ(found[0].level, line.level) << line.message;
  EXPECT_EQ(found[0].target, "zorv_pellux_client_daemon_sdk::client");
  std::vector<std::pair<std::string, std::string>> fields = found[0].fields;
  EXPECT_EQ(fields, line.fields) << line.message;
}

TEST_F(OperationsTest, EachOperationsRequestReplyAndLogLines) {
  for (const auto& c : operation_cases()) {
    SCOPED_TRACE(c.name);
    // The reset clears earlier cases' replies and recorded requests, so requests() below holds
    // only this case's single call.
    daemon.command({{"cmd", "reset"}});
    daemon.reply(c.method, {{"message", c.reply}});
    // The capture is created after the reset and before the run, so it sees only this case's
    // lines.
    LogCapture logs;
    auto result = c.run(*client, loop);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.result);

    auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("method"), c.method);
    // The path is the service name followed by the method string, so a misspelt method shows up
    // here.
    EXPECT_EQ(requests[0].at("path"), std::string("/pellux.PelluxDaemon/") + c.method);
    EXPECT_EQ(requests[0].at("request"), c.request);
    EXPECT_EQ(requests[0].at("metadata").at("x-frontend-type"), json::array({"CLI"}));
    expect_line(logs, c.before);
    expect_line(logs, c.after);
  }
}

TEST_F(OperationsTest, DaemonErrorsAreMappedAndNoSuccessIsLogged) {
  for (const auto& c : operation_cases()) {
    SCOPED_TRACE(c.name);
    daemon.command({{"cmd", "reset"}});
    // The status code 5 and message "x" are overridden by the apiError. The SdkError takes the
    // apiError's code and is marked as a client error, and its text is formatted from that code
    // and the details.
    daemon.reply(c.method, {{"error", {{"code", 5}, {"message", "x"}, {"apiError", {{"code", kProfileNotFound}, {"details", {{"profile_name", "work"}}}}}}}});
    LogCapture logs;
    auto result = c.run(*client, loop);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, kProfileNotFound);
    EXPECT_TRUE(result.error().is_client_error);
    EXPECT_EQ(result.error().message,
              error::format_error_message(kProfileNotFound, DetailMap{{"profile_name", "work"}}));
    EXPECT_TRUE(logs.contains(c.before.message));
    // A failed call must not log its success line.
    EXPECT_FALSE(logs.contains(c.after.message));
  }
}

TEST_F(OperationsTest, ListPreferencesWithoutPreferencesFails) {
  // A message with no preferences field exercises the has_preferences check in list_preferences.
  daemon.reply("ListPreferences", {{"message", json::object()}});
  LogCapture logs;
  auto result = loop.run(client->list_preferences());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (SdkError{"Preferences not returned by daemon", kApplicationFailure, false}));
  EXPECT_FALSE(logs.contains("Retrieved preferences successfully."));
}

// The client runs on a fake clock whose waits are held until the test advances it. The clock is
// set after the base SetUp, which creates the client.
class DisconnectAllTest : public pellux_testing::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    client->set_clock(clock);
  }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(FakeClock::Waits::held);
};

TEST_F(DisconnectAllTest, TimesOutAtSixtySecondsNotEarlier) {
  // The hour-long delay keeps the daemon from answering, so only the deadline can end the call.
  daemon.reply("StopConnectionsBeforeQuit", {{"message", json::object()}, {"delayMs", 3'600'000}});
  LogCapture logs;
  const auto start = clock->now();
  auto pending = loop.start(client->disconnect_all());
  // Waits until disconnect_all has registered its sleep, so that the advances below act on an
  // existing deadline.
  ASSERT_TRUE(clock->wait_for_pending(1));
  EXPECT_EQ(clock->pending_deadlines(), std::vector<Clock::time_point>{start + 60s});

  // One nanosecond short of 60 s the deadline is still pending, and the last nanosecond fires it.
  clock->advance(60s - 1ns);
  EXPECT_EQ(clock->pending_deadlines().size(), 1u);
  clock->advance(1ns);
  auto result = std::move(*pending.get());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (SdkError{"Timed out waiting for the daemon to disconnect all connections", kApplicationFailure, false}));
  auto warned = logs.with_message("disconnect_all timed out waiting for the daemon to respond");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, Level::Warn);
  EXPECT_TRUE(warned[0].fields.empty());
  EXPECT_FALSE(logs.contains("All connections disconnected"));
}

TEST_F(DisconnectAllTest, AnswerJustBeforeTheDeadlineSucceeds) {
  daemon.reply("StopConnectionsBeforeQuit", {{"message", json::object()}, {"delayMs", 200}});
  LogCapture logs;
  auto pending = loop.start(client->disconnect_all());
  ASSERT_TRUE(clock->wait_for_pending(1));
  // Advancing to 59 s leaves the deadline a second away, so the daemon's reply wins the race.
  clock->advance(59s);
  auto result = std::move(*pending.get());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(logs.contains("All connections disconnected"));
  // The deadline's wait was given up with the call.
  EXPECT_TRUE(clock->wait_for_pending(0));
}

TEST_F(DisconnectAllTest, RefusalAtOnceIsMappedWithoutTheWarning) {
  // An error with status code 14 and no apiError maps to kApplicationFailure, with the status
  // message as the error text.
  daemon.reply("StopConnectionsBeforeQuit", {{"error", {{"code", 14}, {"message", "shutting down"}}}});
  LogCapture logs;
  auto result = loop.run(client->disconnect_all());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (SdkError{"shutting down", kApplicationFailure, false}));
  // The clock never moved, which shows the refusal ended the race with no time passing.
  EXPECT_EQ(clock->now(), Clock::time_point{});
  EXPECT_FALSE(logs.contains("disconnect_all timed out waiting for the daemon to respond"));
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk
