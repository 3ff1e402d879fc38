// Connect and disconnect with their status polls, against the test daemon.
// The polls run on a jumping clock: every one-second wait passes at once, so
// the ten-second limits are reached in milliseconds.
#include <chrono>
#include <functional>
#include <optional>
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
using pellux_testing::FakeClock;
using pellux_testing::LogCapture;
using zorv_pellux_common::logging::Level;
using namespace std::chrono_literals;

// Codes are compared as plain numbers against SdkError::code; from_api_error and
// status_request_failed must pass them through unchanged.
constexpr std::int32_t kClientError = 0x10000000;
constexpr std::int32_t kProfileNotFound = 0x10000002;
constexpr std::int32_t kAuthFailed = 0x1000001A;
constexpr std::int32_t kApplicationFailure = 0x40000000;
constexpr const char* kProfile = "work";

// A scripted status holding only a state. In the cases below, 0 ends the disconnect poll and logs
// as Disconnected, 2 and 5 end the connect poll, 6 logs as Reconnecting, and 4 and 7 are outside
// the enumeration.
json status(int state) { return {{"state", state}}; }

// With state set, the operation must succeed with that state. Otherwise all three SdkError fields
// must match exactly.
struct Expected {
  // The state of the returned status, or the error.
  std::optional<int> state;
  std::string message;
  std::int32_t code = 0;
  bool is_client_error = false;
};
// Only the state matters on success, so the error fields stay empty.
Expected settles(int state) { return {state, "", 0, false}; }
Expected fails(std::string message, std::int32_t code, bool client_error) {
  return {std::nullopt, std::move(message), code, client_error};
}

struct PollCase {
  const char* name;
  // Scripts the daemon and the clock.
  std::function<void(pellux_testing::DaemonFixture&, FakeClock&)> script;
  Expected expected;
  std::size_t status_requests;
  // Virtual time the operation took, counted from the daemon's answer.
  std::chrono::seconds elapsed;
  // Messages of log lines of the client target, in order, that must appear.
  std::vector<std::string> lines;
};

// SetUp gives the fixture's jumping clock to the client, so tests that bypass check() also poll
// without real waits.
class ConnectPollTest : public pellux_testing::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    client->set_clock(clock);
  }

  // Each case resets the daemon's script and installs a fresh FakeClock. This way the elapsed time
  // and the list of waits belong to this case alone; otherwise the second case would inherit the
  // first one's virtual time.
  void check(const PollCase& c, std::function<asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>>()> op) {
    SCOPED_TRACE(c.name);
    daemon.command({{"cmd", "reset"}});
    clock = std::make_shared<FakeClock>();
    client->set_clock(clock);
    c.script(daemon, *clock);
    LogCapture logs;
    auto result = loop.run(op());

    if (c.expected.state) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->state(), *c.expected.state);
      EXPECT_EQ(result->profile_name(), kProfile);
    } else {
      // The streamed state is evaluated only when the assertion fails, which is exactly when a
      // status came back.
      ASSERT_FALSE(result.has_value()) << "state " << result->state();
      EXPECT_EQ(result.error().message, c.expected.message);
      EXPECT_EQ(result.error().code, c.expected.code);
      EXPECT_EQ(result.error().is_client_error, c.expected.is_client_error);
    }
    EXPECT_EQ(count_calls("GetConnectionStatus"), c.status_requests);
    // Elapsed is read from the fresh clock, so it equals the sum of the poll's waits plus any
    // queued overrun.
    EXPECT_EQ(clock->elapsed(), c.elapsed);
    // Every wait of a poll asks for one second.
    for (auto wait : clock->waits()) EXPECT_EQ(wait.length, 1s);

    std::vector<std::string> seen;
    for (const auto& e : logs.events()) {
      if (e.target == "zorv_pellux_client_daemon_sdk::client") seen.push_back(e.message);
    }
    EXPECT_THAT(seen, ::testing::IsSupersetOf(c.lines));
    // IsSupersetOf ignores order and repeats. This loop searches each expected line only after the
    // previous match, so lines must appear in order, and a message listed three times needs three
    // separate log lines.
    std::size_t from = 0;
    for (const auto& line : c.lines) {
      auto it = std::find(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end(), line);
      ASSERT_NE(it, seen.end()) << "missing or out of order: " << line;
      from = static_cast<std::size_t>(it - seen.begin()) + 1;
    }
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

// Once the scripted list runs out, the daemon repeats its last status. The time-limit cases get
// nine requests from a single scripted status.
void states(pellux_testing::DaemonFixture& d, std::vector<json> statuses) {
  d.command({{"cmd", "states"}, {"profile", kProfile}, {"statuses", std::move(statuses)}});
}

TEST_F(ConnectPollTest, ConnectSequences) {
  const json auth_failed = {{"state", 0},
                            {"error_code", kAuthFailed},
                            {"error_details", {{"server_message", "Bad password for work"}}}};
  // Traced on the jumping clock: each one-second wait ends, the limit is checked, then one status
  // is asked for. Three statuses that settle on the third give three requests and 3s.
  const PollCase cases[] = {
      {"settles Connected",
       [](auto& d, auto&) { states(d, {status(1), status(1), status(2)}); },
       settles(2), 3, 3s,
       {"Profile connection initiated", "Polling for connection status", "Current connection status",
        "Current connection status", "Current connection status", "Polling completed"}},
      {"WaitingForIdentity on the first status",
       [](auto& d, auto&) { states(d, {{{"state", 5}, {"saml_url", "https://idp.example/s"}}}); },
       settles(5), 1, 1s, {"Current connection status", "SAML URL received", "Polling completed"}},
      {"a SAML URL alone does not end the poll",
       [](auto& d, auto&) {
         // A status with a SAML URL but a state that ends nothing is logged and kept, and polling
         // goes on.
         states(d, {{{"state", 1}, {"saml_url", "https://idp.example/s"}},
                    {{"state", 1}, {"saml_url", "https://idp.example/s"}},
                    status(2)});
       },
       settles(2), 3, 3s, {"SAML URL received", "SAML URL received", "Polling completed"}},
      {"falls back to Disconnected with an error code",
       [&](auto& d, auto&) { states(d, {status(1), auth_failed}); },
       fails("Bad password for work", kAuthFailed, true), 2, 2s,
       {"Connection transitioned to Disconnected during polling"}},
      {"falls back to Disconnected without an error code",
       [](auto& d, auto&) { states(d, {status(1), status(0)}); },
       fails("Connection failed", kClientError, true), 2, 2s,
       {"Connection transitioned to Disconnected during polling"}},
      {"a status request fails",
       [](auto& d, auto&) {
         // The failing call yields an SdkError carrying the apiError code. status_request_failed
         // replaces its message but keeps the code and the client-error flag.
         d.reply_once("GetConnectionStatus",
                      {{"error", {{"code", 5}, {"message", "gone"}, {"apiError", {{"code", kProfileNotFound}}}}}});
       },
       fails("Failed to get connection status for profile 'work'", kProfileNotFound, true), 1, 1s,
       {"Polling for connection status"}},
      {"no status in the answer",
       [](auto& d, auto&) { d.reply_once("GetConnectionStatus", {{"message", json::object()}}); },
       fails("Connection status not available for profile 'work'", kApplicationFailure, false), 1, 1s, {}},
      {"time limit with a last status: at most nine requests",
       [](auto& d, auto&) { states(d, {status(1)}); },
       settles(1), 9, 10s, {"Poll timeout, returning current status"}},
      {"time limit before any status",
       [](auto&, auto& clock) { clock.queue_overrun(9s); },
       fails("Connection timeout", kApplicationFailure, false), 0, 10s,
       {"Poll timeout, returning current status"}},
      {"states outside the enumeration go on polling",
       [](auto& d, auto&) { states(d, {status(4), status(7), status(2)}); },
       settles(2), 3, 3s, {"Polling completed"}},
  };
  // Every case runs the same operation with no credentials, so StartConnection carries no
  // credentials field.
  for (const auto& c : cases) {
    check(c, [&] { return client->connect_profile_inner(kProfile, std::nullopt); });
  }
}

TEST_F(ConnectPollTest, DisconnectSequences) {
  const PollCase cases[] = {
      {"settles Disconnected even with an error code",
       [](auto& d, auto&) { states(d, {status(3), {{"state", 0}, {"error_code", kAuthFailed}}}); },
       settles(0), 2, 2s,
       {"Requesting disconnection from profile", "Profile disconnection initiated", "Current connection status",
        "Current connection status"}},
      {"states outside the enumeration go on polling",
       [](auto& d, auto&) { states(d, {status(4), status(7), status(0)}); },
       settles(0), 3, 3s, {}},
      {"time limit with a last status",
       [](auto& d, auto&) { states(d, {status(3)}); },
       settles(3), 9, 10s, {"Disconnect poll timeout, returning current status"}},
      {"time limit before any status",
       [](auto&, auto& clock) { clock.queue_overrun(10s); },
       fails("Disconnection timeout", kApplicationFailure, false), 0, 11s,
       {"Disconnect poll timeout, returning current status"}},
      {"a status request fails",
       [](auto& d, auto&) {
         // No apiError is given, so the wrapped error carries ApplicationFailure and is not a
         // client error.
         d.reply_once("GetConnectionStatus", {{"error", {{"code", 14}, {"message", "daemon busy"}}}});
       },
       fails("Failed to get connection status for profile 'work'", kApplicationFailure, false), 1, 1s, {}},
      {"no status in the answer",
       [](auto& d, auto&) { d.reply_once("GetConnectionStatus", {{"message", json::object()}}); },
       fails("Connection status not available for profile 'work'", kApplicationFailure, false), 1, 1s, {}},
  };
  for (const auto& c : cases) {
    check(c, [&] { return client->disconnect_profile(kProfile); });
  }
}

// A refused StartConnection or StopConnection returns its error before any poll. No status is
// requested, no wait is recorded, and the "initiated" lines never appear.
TEST_F(ConnectPollTest, RefusedRequestsEndAtOnceWithoutPolling) {
  daemon.reply("StartConnection", {{"error", {{"code", 9}, {"apiError", {{"code", kProfileNotFound}}}}}});
  daemon.reply("StopConnection", {{"error", {{"code", 9}, {"apiError", {{"code", kProfileNotFound}}}}}});
  LogCapture logs;
  auto connected = loop.run(client->connect_profile_inner(kProfile, std::nullopt));
  auto disconnected = loop.run(client->disconnect_profile(kProfile));
  ASSERT_FALSE(connected.has_value());
  ASSERT_FALSE(disconnected.has_value());
  EXPECT_EQ(connected.error().code, kProfileNotFound);
  EXPECT_EQ(disconnected.error().code, kProfileNotFound);
  // With empty details, the message is exactly the text formatted from the code alone.
  EXPECT_EQ(connected.error().message, error::format_error_message(kProfileNotFound, DetailMap{}));
  EXPECT_EQ(count_calls("GetConnectionStatus"), 0u);
  EXPECT_TRUE(clock->waits().empty());
  EXPECT_FALSE(logs.contains("Profile connection initiated"));
  EXPECT_FALSE(logs.contains("Polling for connection status"));
  EXPECT_FALSE(logs.contains("Profile disconnection initiated"));
}

TEST_F(ConnectPollTest, LogLinesCarryTheStatesAndDetails) {
  states(daemon, {status(4), {{"state", 0}, {"error_code", kAuthFailed}, {"error_details", {{"profile_name", "work"}}}}});
  LogCapture logs;
  auto result = loop.run(client->connect_profile_inner(kProfile, std::nullopt));
  ASSERT_FALSE(result.has_value());
  auto current = logs.with_message("Current connection status");
  ASSERT_EQ(current.size(), 2u);
  // State 4 is outside the enumeration, so StateField renders it as this fixed text rather than a
  // number.
  EXPECT_EQ(current[0].field("state"), "invalid enumeration value");
  EXPECT_EQ(current[1].field("state"), "Disconnected");
  EXPECT_EQ(current[0].field("profile_name"), "work");
  auto fallback = logs.with_message("Connection transitioned to Disconnected during polling");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].level, Level::Error);
  // 0x1000001A is 268435482 in decimal. The optional error code is rendered through debug_field,
  // hence the wrapper around it.
  EXPECT_EQ(fallback[0].field("error_code"), "Some(268435482)");
  EXPECT_EQ(fallback[0].field("error_details"), R"({"profile_name": "work"})");

  // The time-out line names the last state, or none.
  states(daemon, {status(6)});
  logs.clear();
  ASSERT_TRUE(loop.run(client->connect_profile_inner(kProfile, std::nullopt)).has_value());
  auto timeout = logs.with_message("Poll timeout, returning current status");
  ASSERT_EQ(timeout.size(), 1u);
  EXPECT_EQ(timeout[0].level, Level::Warn);
  EXPECT_EQ(timeout[0].field("state"), "Reconnecting");

  // A 20s overrun ends the first wait past the disconnect limit with no status obtained. The state
  // field then reads "none" and the call fails.
  clock->queue_overrun(20s);
  logs.clear();
  ASSERT_FALSE(loop.run(client->disconnect_profile(kProfile)).has_value());
  auto none = logs.with_message("Disconnect poll timeout, returning current status");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].field("state"), "none");

  // The disconnect poll logs the whole status.
  states(daemon, {status(0)});
  logs.clear();
  ASSERT_TRUE(loop.run(client->disconnect_profile(kProfile)).has_value());
  auto whole = logs.with_message("Current connection status");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_THAT(whole[0].field("status"), ::testing::StartsWith("ConnectionStatus {"));
}

TEST_F(ConnectPollTest, CredentialsTravelInTheRequestAndNeverInTheLog) {
  states(daemon, {status(2)});
  LogCapture logs;
  // The connect poll settles on state 2 for each of the three connects, because the single
  // scripted status repeats.
  auto with_mfa = loop.run(client->connect_profile_with_credentials(kProfile, "alice", "s3cr3t-pw", "918273"));
  ASSERT_TRUE(with_mfa.has_value()) << with_mfa.error();
  auto without_mfa = loop.run(client->connect_profile_with_credentials(kProfile, "alice", "s3cr3t-pw", std::nullopt));
  ASSERT_TRUE(without_mfa.has_value()) << without_mfa.error();
  auto plain = loop.run(client->connect_profile_inner(kProfile, std::nullopt));
  ASSERT_TRUE(plain.has_value()) << plain.error();

  std::vector<json> starts;
  for (const auto& r : daemon.requests()) {
    if (r.at("method") == "StartConnection") starts.push_back(r.at("request"));
  }
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].at("profile_name"), kProfile);
  EXPECT_EQ(starts[0].at("credentials").at("username"), "alice");
  EXPECT_EQ(starts[0].at("credentials").at("password"), "s3cr3t-pw");
  EXPECT_EQ(starts[0].at("credentials").at("mfa_code"), "918273");
  // When mfa_code is nullopt the field is never set, so it is absent from the request rather than
  // empty.
  EXPECT_FALSE(starts[1].at("credentials").contains("mfa_code"));
  // connect_profile_inner with nullopt leaves the credentials message unset.
  EXPECT_FALSE(starts[2].contains("credentials"));

  auto asked = logs.with_message("Requesting connection to profile with credentials");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].field("profile_name"), kProfile);
  // Every field of every captured line is scanned, whatever its target, so neither secret may leak
  // through any log line.
  for (const auto& e : logs.events()) {
    for (const auto& [name, value] : e.fields) {
      EXPECT_EQ(value.find("s3cr3t-pw"), std::string::npos) << e.message;
      EXPECT_EQ(value.find("918273"), std::string::npos) << e.message;
    }
  }
}

TEST_F(ConnectPollTest, AnAbandonedPollSendsNothingMore) {
  // With held waits, the clock advances only when the test calls advance, so the test can observe
  // each pending wait.
  auto manual = std::make_shared<FakeClock>(FakeClock::Waits::held);
  client->set_clock(manual);
  states(daemon, {status(1)});
  auto pending = loop.start_cancellable(client->connect_profile_inner(kProfile, std::nullopt));
  // The first wait starts after StartConnection has been answered.
  ASSERT_TRUE(manual->wait_for_pending(1));
  manual->advance(1s);
  // The pending count dropping to zero shows the first wait has been released before the status
  // request.
  ASSERT_TRUE(manual->wait_for_pending(0));
  ASSERT_TRUE(manual->wait_for_pending(1));  // the second wait, after one status request
  // Cancelling the loop abandons the coroutine during its second wait, and get then rethrows the
  // cancellation.
  loop.cancel_all();
  EXPECT_THROW(pending.get(), std::system_error);
  // Advancing well past any limit must not wake the abandoned poll. The count stays at the single
  // request made before cancelling.
  manual->advance(20s);
  EXPECT_EQ(count_calls("GetConnectionStatus"), 1u);
}

// One poll on the real clock: the runtime's timer, about a second per cycle.
TEST_F(ConnectPollTest, RealClockPollsOncePerSecond) {
  // The real clock makes the poll wait on the runtime's timer instead of jumping.
  client->set_clock(zorv_pellux_common::real_clock());
  states(daemon, {status(1), status(2)});
  const auto before = std::chrono::steady_clock::now();
  auto result = loop.run(client->connect_profile_inner(kProfile, std::nullopt));
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->state(), 2);
  // Two one-second waits come before the settling status, so the call cannot take less than 2s.
  EXPECT_GE(took, 2s);
  EXPECT_EQ(count_calls("GetConnectionStatus"), 2u);
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk
