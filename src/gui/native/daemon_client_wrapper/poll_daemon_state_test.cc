// pollDaemonState's body against the test daemon: the cached connection and
// its change tag, the one reconnect within a call, the health flag's log
// lines, and calls served one at a time in order.
#include "gui/native/daemon_client_wrapper/poll_daemon_state.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/runtime/runtime.h"
#include "daemon_fixture.h"
#include "eventually.h"
#include "gui/native/daemon_client_wrapper/test_connector.h"
#include "log_capture.h"

namespace ovra_client_vpn_gui_native {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pellux_testing::eventually;
namespace sdk = zorv_pellux_client_daemon_sdk;
namespace runtime = zorv_pellux_common::runtime;

using PollOutcome = std::expected<sdk::PollStateResult, frame::CallError>;

// The six lines this method writes itself.
const std::vector<std::string> kPollMessages = {
    "poll_client connected",      "Daemon state polling recovered", "Daemon state polling failed, reconnecting",
    "Daemon reconnect failed",    "poll_client reconnected",        "Daemon state polling failed after reconnect",
};

// Non-default values, so that an unchanged answer, which has no preferences, is recognisable by
// its defaults.
const json kPreferences = {{"enable_telemetry", true}, {"max_connections", 4}};

// Each test owns a fixture daemon, a four-worker runtime, a connector handed an attempt counter,
// and a fresh PollClient with the health flag starting true.
class PollDaemonStateTest : public ::testing::Test {
 protected:
  // Without a tag every poll reports a change, which needs the preferences.
  void SetUp() override { daemon.reply("PollState", {{"message", {{"preferences", kPreferences}}}}); }

  // Takes a queue ticket and waits for the result on the test thread, so calls run strictly one
  // after another.
  PollOutcome poll_once() { return rt.spawn(poll_daemon_state(poll_client, poll_healthy, poll_client.mutex.enqueue(), connect), asio::use_future).get(); }

  // Takes the ticket at once but returns the future unwaited, letting several calls queue behind
  // one another.
  std::future<PollOutcome> start_poll() { return rt.spawn(poll_daemon_state(poll_client, poll_healthy, poll_client.mutex.enqueue(), connect), asio::use_future); }

  // The method's own lines since the last call, as "LEVEL message".
  std::vector<std::string> own_lines() {
    std::vector<std::string> out;
    for (const auto& e : logs.events()) {
      // Only lines under this add-on's log target count; lines from the daemon client or the
      // fixture are skipped.
      if (e.target != "ovra_client_vpn_gui_native") continue;
      out.push_back(std::string(zorv_pellux_common::logging::level_name(e.level)) + " " + e.message);
    }
    // Clearing means each check sees only the lines written since the previous one.
    logs.clear();
    return out;
  }

  // A changed state must carry the preferences; `with_preferences` false
  // leaves them out, as the daemon does when nothing changed.
  void answer(json message, const std::string& tag, int delay_ms = 0, bool with_preferences = true) {
    if (with_preferences && !message.contains("preferences")) message["preferences"] = kPreferences;
    // The tag travels in the reply's initial metadata under x-poll-etag; delayMs makes the fixture
    // hold the answer back.
    json reply = {{"message", std::move(message)}, {"initialMetadata", {{"x-poll-etag", tag}}}};
    if (delay_ms > 0) reply["delayMs"] = delay_ms;
    daemon.reply_once("PollState", reply);
  }

  int poll_requests() {
    int n = 0;
    // Counts only the PollState requests among all the recorded ones.
    for (const auto& r : daemon.requests()) n += r.at("method") == "PollState";
    return n;
  }

  pellux_testing::DaemonFixture daemon;
  runtime::Runtime rt{zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 4}};
  // Handed to the connector; the tests read it as the number of connect attempts.
  std::shared_ptr<std::atomic<int>> attempts = std::make_shared<std::atomic<int>>(0);
  Connector connect = testing::connector_to(daemon.socket_path(), attempts);
  PollClient poll_client;
  // Starts true, so a first successful call logs no recovery.
  std::atomic<bool> poll_healthy{true};
  pellux_testing::LogCapture logs;
};

TEST_F(PollDaemonStateTest, ChangeTagOverOneCachedConnection) {
  // Three answers are queued: a changed state tagged t1, the same tag with nothing changed, then a
  // new tag t2.
  answer({{"preferences", kPreferences}, {"profiles", {{{"profile_name", "b"}}, {{"profile_name", "a"}}}}}, "t1");
  answer(json::object(), "t1", 0, /*with_preferences=*/false);  // unchanged
  answer({{"preferences", kPreferences}}, "t2");

  std::vector<bool> changed;
  for (int i = 0; i < 3; ++i) {
    auto result = poll_once();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    changed.push_back(result->has_changed);
    if (i == 0) {
      ASSERT_EQ(result->profiles.size(), 2u);
      EXPECT_EQ(result->profiles[0].profile_name, "b");
      EXPECT_EQ(result->profiles[1].profile_name, "a");
    }
    // The unchanged answer carries no preferences, so they read as defaults: telemetry false and
    // max_connections 0.
    if (i == 1) {
      EXPECT_FALSE(result->preferences.enable_telemetry());
      EXPECT_EQ(result->preferences.max_connections(), 0u);
    }
  }
  EXPECT_EQ(changed, (std::vector<bool>{true, false, true}));
  // One connect attempt and one open connection serve all three polls, because the cached client
  // is reused.
  EXPECT_EQ(attempts->load(), 1);
  EXPECT_EQ(daemon.connections(), 1);
  EXPECT_EQ(own_lines(), (std::vector<std::string>{"DEBUG poll_client connected"}));
  for (const auto& r : daemon.requests()) EXPECT_EQ(r.at("metadata").at("x-frontend-type"), json::array({"GUI"}));
}

TEST_F(PollDaemonStateTest, DaemonStopsThenComesBack) {
  const std::string connect_error = "Connection failed: transport error";
  struct Step {
    const char* name;
    bool daemon_up;
    // Empty when the call resolves.
    std::string rejection;
    std::vector<std::string> lines;
  };
  // Step two fails twice, first the cached poll and then the reconnect, so it gets the reconnect
  // text; step three starts with an empty cache and so gets the bare connect error.
  const std::vector<Step> steps = {
      {"first call", true, "", {"DEBUG poll_client connected"}},
      {"daemon stopped: the cached connection fails, so does the reconnect",
       false,
       "Daemon reconnect failed: GenericFailure, " + connect_error,
       {"WARN Daemon state polling failed, reconnecting", "ERROR Daemon reconnect failed"}},
      {"still stopped: the cache is empty, the connect error alone", false, connect_error, {}},
      {"back: connects and recovers", true, "", {"DEBUG poll_client connected", "INFO Daemon state polling recovered"}},
      {"healthy: nothing logged", true, "", {}},
  };
  bool up = true;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The daemon is flipped only when a step's state differs from the previous step's.
    if (up && !step.daemon_up) daemon.stop();
    if (!up && step.daemon_up) daemon.start();
    up = step.daemon_up;
    auto result = poll_once();
    if (step.rejection.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_TRUE(result->has_changed);  // the daemon sends no tag here
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, step.rejection);
      EXPECT_EQ(result.error().status, napi_generic_failure);
      // Both rejections leave the cache empty, so the next call connects from scratch.
      EXPECT_FALSE(poll_client.client.has_value());
    }
    EXPECT_EQ(own_lines(), step.lines);
  }
}

TEST_F(PollDaemonStateTest, AFailedPollIsRepairedWithinTheCallAndRecoveryIsLoggedByTheNext) {
  // The first call succeeds and fills the cache; its log lines are then discarded.
  answer(json::object(), "t1");
  ASSERT_TRUE(poll_once().has_value());
  own_lines();

  // The daemon refuses the next poll once: the call reconnects and polls again.
  daemon.reply_once("PollState", {{"error", {{"code", 13}, {"message", "busy"}}}});
  answer(json::object(), "t1");
  auto repaired = poll_once();
  // The refused poll is answered once; the poll on the new connection then gets the t1 answer
  // queued after it.
  ASSERT_TRUE(repaired.has_value()) << repaired.error().message;
  EXPECT_TRUE(repaired->has_changed);  // a new connection has no stored tag
  EXPECT_EQ(own_lines(), (std::vector<std::string>{"WARN Daemon state polling failed, reconnecting",
                                                   "DEBUG poll_client reconnected"}));
  // The first poll of the repaired call failed, so the flag stays false even though the call
  // resolved.
  EXPECT_FALSE(poll_healthy.load());

  // Both polls refused: the second's text, the cache emptied.
  daemon.reply_once("PollState", {{"error", {{"code", 13}, {"message", "first"}}}});
  daemon.reply_once("PollState", {{"error", {{"code", 13}, {"message", "second"}}}});
  auto failed = poll_once();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Poll state failed: second");
  EXPECT_FALSE(poll_client.client.has_value());
  // The error field holds only the second poll's text, without the method's prefix.
  const auto after_reconnect = logs.with_message("Daemon state polling failed after reconnect");
  ASSERT_EQ(after_reconnect.size(), 1u);
  EXPECT_EQ(after_reconnect[0].field("error"), "second");
  // The flag was already false: no second warning.
  EXPECT_EQ(own_lines(),
            (std::vector<std::string>{"DEBUG poll_client reconnected", "ERROR Daemon state polling failed after reconnect"}));

  // After the failure the cache is empty: the first call connects and logs recovery, and the
  // second logs nothing.
  answer(json::object(), "t1");
  answer(json::object(), "t1");
  ASSERT_TRUE(poll_once().has_value());
  ASSERT_TRUE(poll_once().has_value());
  EXPECT_EQ(own_lines(),
            (std::vector<std::string>{"DEBUG poll_client connected", "INFO Daemon state polling recovered"}));
  EXPECT_TRUE(poll_healthy.load());
}

TEST_F(PollDaemonStateTest, TheWarningCarriesTheFirstFailureText) {
  answer(json::object(), "t1");
  ASSERT_TRUE(poll_once().has_value());
  daemon.reply_once("PollState", {{"error", {{"code", 13}, {"message", "first failure"}}}});
  // The second poll succeeds after reconnecting, yet the warning still names the first poll's
  // error.
  ASSERT_TRUE(poll_once().has_value());
  const auto warned = logs.with_message("Daemon state polling failed, reconnecting");
  // Exactly one warning, because the flag changes only once.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "first failure");
  EXPECT_EQ(warned[0].level, zorv_pellux_common::logging::Level::Warn);
}

TEST_F(PollDaemonStateTest, CallsOnOneObjectAreServedOneAtATimeInOrder) {
  answer(json::object(), "t0");
  ASSERT_TRUE(poll_once().has_value());
  // Clears the request log, so the count below sees only the polls of the three queued calls.
  daemon.requests(/*clear=*/true);

  // The first answer is slow; the two calls behind it must wait in the lock.
  answer({{"profiles", {{{"profile_name", "one"}}}}}, "t1", /*delay_ms=*/3000);
  answer({{"profiles", {{{"profile_name", "two"}}}}}, "t2");
  answer({{"profiles", {{{"profile_name", "three"}}}}}, "t3");
  auto first = start_poll();
  // Waits until the slow first poll is at the daemon, so the next two calls find the lock held.
  ASSERT_TRUE(eventually([&] { return poll_requests() == 1; }));
  auto second = start_poll();
  // waiting() counts the tickets queued behind the holder: one after the second call, two after
  // the third.
  ASSERT_TRUE(eventually([&] { return poll_client.mutex.waiting() == 1; }));
  auto third = start_poll();
  ASSERT_TRUE(eventually([&] { return poll_client.mutex.waiting() == 2; }));
  // Both queued while the first poll is still out: the daemon saw one request.
  EXPECT_EQ(poll_requests(), 1);

  std::vector<std::string> served;
  for (auto* f : {&first, &second, &third}) {
    auto result = f->get();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(result->profiles.size(), 1u);
    served.push_back(result->profiles[0].profile_name);
  }
  // Results arrive in the order the tickets were taken, which matches the order of the queued
  // answers.
  EXPECT_EQ(served, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(attempts->load(), 1);
  EXPECT_EQ(daemon.connections(), 1);
}

TEST_F(PollDaemonStateTest, NoDaemonAtAllRejectsWithTheConnectErrorAndLogsNothingOfItsOwn) {
  daemon.stop();
  // With no cache there is no first poll, so the health flag stays true and this method logs
  // nothing.
  auto result = poll_once();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Connection failed: transport error");
  EXPECT_EQ(own_lines(), std::vector<std::string>{});
  EXPECT_TRUE(poll_healthy.load());
}

}  // namespace
}  // namespace ovra_client_vpn_gui_native
