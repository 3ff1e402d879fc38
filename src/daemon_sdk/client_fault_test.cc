// Faults of the daemon and of the process around a call: the daemon killed
// in the middle of a state poll or of a connect poll, and no descriptor left
// for a connection. Each call fails with its text and nothing is left in a
// state that stops the next call from working.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "no_descriptors_left.h"
#include "eventually.h"
#include "daemon_sdk/error.h"
#include "daemon_sdk/test_client.h"

namespace zorv_pellux_client_daemon_sdk {
namespace {

using nlohmann::json;
using pellux_testing::DaemonFixture;
using pellux_testing::FakeClock;

constexpr std::int32_t kApplicationFailure = 0x40000000;
const SdkError kLostMidCall{"transport error", kApplicationFailure, false};
const SdkError kDaemonAway{"Service was not ready: transport error", kApplicationFailure, false};

class DaemonKilledTest : public pellux_testing::ClientTest {
 protected:
  // Waits (bounded) until the daemon has received a call of `method`.
  void wait_for_call(const std::string& method) {
    ASSERT_TRUE(pellux_testing::eventually([&] { return count_calls(method) != 0; }))
        << "the daemon never saw " << method;
  }
};

TEST_F(DaemonKilledTest, MidStatePollTheCallFailsAndTheNextOneReconnects) {
  daemon.reply_once("PollState", {{"delayMs", 60000}});
  auto pending = loop.start(client->poll_state());
  wait_for_call("PollState");
  daemon.kill();
  auto lost = pending.get();
  ASSERT_FALSE(lost->has_value());
  EXPECT_EQ(lost->error(), kLostMidCall);

  auto away = loop.run(client->poll_state());
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error(), kDaemonAway);

  DaemonFixture revived({.socket_path = daemon.socket_path()});
  revived.reply_once("PollState", {{"message", {{"preferences", {{"max_connections", 2}}}}}});
  auto back = loop.run(client->poll_state());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->preferences.max_connections(), 2u);
}

TEST_F(DaemonKilledTest, MidConnectPollTheConnectFailsAndTheNextCallReconnects) {
  client->set_clock(std::make_shared<FakeClock>());
  daemon.reply_once("StartConnection", {{"message", {{"profile_name", "work"}}}});
  daemon.reply_once("GetConnectionStatus", {{"delayMs", 60000}});
  auto pending = loop.start(client->connect_profile_inner("work", std::nullopt));
  wait_for_call("GetConnectionStatus");
  daemon.kill();
  auto lost = pending.get();
  ASSERT_FALSE(lost->has_value());
  // The poll's own text, with the code of the lost call.
  EXPECT_EQ(lost->error(),
            (SdkError{"Failed to get connection status for profile 'work'", kApplicationFailure, false}));

  DaemonFixture revived({.socket_path = daemon.socket_path()});
  revived.reply_once("GetConnectionStatus", {{"message", {{"status", {{"profile_name", "work"}, {"state", 2}}}}}});
  // The reconnect waits for the revived daemon's first frame on the client's
  // clock: a real one, as virtual time would pass that wait at once.
  client->set_clock(zorv_pellux_common::real_clock());
  auto back = loop.run(client->get_connection_status("work", false));
  ASSERT_TRUE(back.has_value()) << back.error();
}

TEST(DaemonClientDescriptors, ExhaustedDescriptorsFailTheConnectCleanlyAndItWorksOnceSomeAreFree) {
  DaemonFixture daemon;
  pellux_testing::EventLoop loop;
  const auto path = daemon.socket_path();
  {
    pellux_testing::NoDescriptorsLeft limit;
    ASSERT_TRUE(limit.ok());
    auto refused = loop.run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), [path] { return path; }));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (SdkError{"Connection failed: transport error", kApplicationFailure, false}));
  }
  auto connected = loop.run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), [path] { return path; }));
  ASSERT_TRUE(connected.has_value()) << connected.error();
  EXPECT_TRUE(loop.run(connected->get_connection_status("work", false)).has_value());
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk
