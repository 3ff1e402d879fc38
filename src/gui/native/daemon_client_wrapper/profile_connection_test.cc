// The connection methods' native work driven through a test Connector: what
// fails before the daemon is ever contacted, and the connect error passed on
// unprefixed.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/runtime/runtime.h"
#include "daemon_fixture.h"
#include "daemon_sdk/credentials_file_helper.h"
#include "gui/native/daemon_client_wrapper/profile_connection.h"
#include "gui/native/daemon_client_wrapper/test_connector.h"

namespace ovra_client_vpn_gui_native {
namespace {

namespace runtime = zorv_pellux_common::runtime;
namespace credentials_file_helper = zorv_pellux_client_daemon_sdk::credentials_file_helper;
using zorv_pellux_common::wiping_buffer::WipingBuffer;

// Reduces an outcome to one comparable string: "resolved" on success, the message for a
// GenericFailure rejection, or "wrong status" for any other status, so a single EXPECT_EQ checks
// both status and text.
template <class T>
std::string rejection(const std::expected<T, frame::CallError>& outcome) {
  if (outcome) return "resolved";
  return outcome.error().status == napi_generic_failure ? outcome.error().message : "wrong status";
}

// Each test gets a fresh fixture daemon, a two-worker runtime, and a shared counter that the
// Connector bumps on every connect attempt.
class ProfileConnectionTest : public ::testing::Test {
 protected:
  pellux_testing::DaemonFixture daemon;
  runtime::Runtime rt{zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 2}};
  std::shared_ptr<std::atomic<int>> attempts = std::make_shared<std::atomic<int>>(0);
  Connector connect = testing::connector_to(daemon.socket_path(), attempts);
};

TEST_F(ProfileConnectionTest, AnUnreadableCredentialsFileRejectsWithoutContactingTheDaemon) {
  // A missing file and a directory both make the reader fail. The expected text comes from the
  // reader itself, so the test pins the passthrough rather than a wording.
  const char* const paths[] = {"/nonexistent-ovra-test/credentials", "/"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const auto expected = credentials_file_helper::read_credentials_file(path);
    ASSERT_FALSE(expected.has_value());
    auto outcome =
        rt.spawn(connect_profile_with_credentials_file(connect, "work", path, false), asio::use_future).get();
    EXPECT_EQ(rejection(outcome), expected.error());
  }
  // Zero attempts shows the file is read before the Connector is ever awaited.
  EXPECT_EQ(attempts->load(), 0);
  EXPECT_EQ(daemon.requests().size(), 0u);
}

TEST_F(ProfileConnectionTest, WithoutADaemonEachRejectsWithTheConnectErrorAlone) {
  // With the daemon stopped, every connect fails at the transport, so each method must reject with
  // the Connector's text alone.
  daemon.stop();
  const std::pair<const char*, std::function<std::string()>> methods[] = {
      {"connectProfile",
       [&] { return rejection(rt.spawn(connect_profile(connect, "work", false), asio::use_future).get()); }},
      {"connectProfileWithCredentials",
       [&] {
         return rejection(rt.spawn(connect_profile_with_credentials(connect, "work", "user", WipingBuffer("pw"),
                                                                    std::nullopt, false),
                                   asio::use_future)
                              .get());
       }},
      {"getConnectionStatus",
       [&] { return rejection(rt.spawn(get_connection_status(connect, "work", true), asio::use_future).get()); }},
      {"disconnectProfile",
       [&] { return rejection(rt.spawn(disconnect_profile(connect, "work"), asio::use_future).get()); }},
  };
  for (const auto& [name, run] : methods) {
    SCOPED_TRACE(name);
    // No method adds its own prefix to a connect failure, not even getConnectionStatus, whose
    // daemon errors are prefixed.
    EXPECT_EQ(run(), "Connection failed: transport error");
  }
  // Four methods, four attempts: none of them retries the connect.
  EXPECT_EQ(attempts->load(), 4);
}

}  // namespace
}  // namespace ovra_client_vpn_gui_native
