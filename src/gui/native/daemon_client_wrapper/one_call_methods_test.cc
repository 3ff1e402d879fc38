// The methods that make one daemon call on a connection of their own: what
// each resolves with, each one's rejection text, and the connect error passed
// on unprefixed.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/runtime/runtime.h"
#include "daemon_fixture.h"
#include "eventually.h"
#include "gui/native/daemon_client_wrapper/diagnostic_logs.h"
#include "gui/native/daemon_client_wrapper/disconnect_all.h"
#include "gui/native/daemon_client_wrapper/list_methods.h"
#include "gui/native/daemon_client_wrapper/preference_methods.h"
#include "gui/native/daemon_client_wrapper/profile_connection.h"
#include "gui/native/daemon_client_wrapper/profile_methods.h"
#include "gui/native/daemon_client_wrapper/test_connector.h"

namespace ovra_client_vpn_gui_native {
namespace {

using nlohmann::json;
namespace sdk = zorv_pellux_client_daemon_sdk;
namespace runtime = zorv_pellux_common::runtime;
using zorv_pellux_common::IoError;
using zorv_pellux_common::IoErrorKind;

// Any status other than napi_generic_failure becomes "wrong status", so an expected text matches
// only if the rejection is a GenericFailure.
std::string rejected(const frame::CallError& error) {
  return error.status == napi_generic_failure ? "rejected " + error.message : "wrong status";
}

// An outcome written out: "ok <value>" or "rejected <text>".
template <class T>
std::string describe(const std::expected<T, frame::CallError>& outcome, const std::function<std::string(const T&)>& value) {
  // The caller's formatter writes the value, so each method's result shape reduces to one
  // comparable string.
  return outcome ? "ok " + value(*outcome) : rejected(outcome.error());
}
// The overload for bodies that resolve with nothing: success is the bare word "ok".
std::string describe(const std::expected<void, frame::CallError>& outcome) {
  return outcome ? std::string("ok") : rejected(outcome.error());
}
// Joins with "|" inside brackets, e.g. {"a","b"} becomes "[a|b]" and an empty vector becomes "[]".
std::string joined(const std::vector<std::string>& texts) { return fmt::format("[{}]", fmt::join(texts, "|")); }

// One row of the table that every test iterates: the script name, the RPC name the daemon sees,
// how to run the body, the canned reply and the expected texts.
struct Method {
  const char* name;
  const char* rpc;
  // Runs the body to its end and describes its outcome.
  std::function<std::string(runtime::Runtime&, Connector)> run;
  json reply;                 // the daemon's successful answer
  std::string resolved;       // what describe() gives for it
  std::string prefix;         // of a daemon error's text
  // When true, a daemon error is expected as "[code] message" instead of prefix plus message; only
  // deleteProfile sets it.
  bool code_in_brackets = false;
};

std::vector<Method> methods() {
  // An identity helper: it only lets each lambda sit in the brace list as the run member.
  auto run = [](auto body) { return body; };
  return {
      {"listProfiles", "ListProfiles",
       run([](runtime::Runtime& rt, Connector c) {
         // The reply lists "b" twice and "a" once with no user, so the expected "ok [b/u|a/|b/]"
         // shows the order and duplicates kept and a missing user read as empty.
         return describe<std::vector<sdk::ProfileListItem>>(
             rt.spawn(list_profiles(c), asio::use_future).get(), [](const auto& v) {
               std::vector<std::string> names;
               for (const auto& p : v) names.push_back(p.profile_name + "/" + p.user);
               return joined(names);
             });
       }),
       {{"message", {{"profiles", {{{"profile_name", "b"}, {"user", "u"}}, {{"profile_name", "a"}}, {{"profile_name", "b"}}}}}}},
       "ok [b/u|a/|b/]", "List profiles failed: "},
      {"listConnections", "ListConnections",
       run([](runtime::Runtime& rt, Connector c) {
         return describe<std::vector<pellux::ConnectionStatus>>(
             rt.spawn(list_connections(c), asio::use_future).get(), [](const auto& v) {
               std::vector<std::string> items;
               // The second status has no state, so it reads as 0, which gives "ok [z:2|y:0]".
               for (const auto& s : v) items.push_back(fmt::format("{}:{}", s.profile_name(), s.state()));
               return joined(items);
             });
       }),
       {{"message", {{"connections", {{{"profile_name", "z"}, {"state", 2}}, {{"profile_name", "y"}}}}}}},
       "ok [z:2|y:0]", "List connections failed: "},
      {"disconnectAll", "StopConnectionsBeforeQuit",
       run([](runtime::Runtime& rt, Connector c) { return describe(rt.spawn(disconnect_all(c), asio::use_future).get()); }),
       {{"message", json::object()}}, "ok", ""},
      {"putPreference", "PutPreference",
       run([](runtime::Runtime& rt, Connector c) {
         // The key and value carry surrounding whitespace and non-ASCII text, so the request check
         // can show they are sent unchanged.
         return describe(rt.spawn(put_preference(c, " Key\t", "värde\n"), asio::use_future).get());
       }),
       {{"message", json::object()}}, "ok", ""},
      {"listPreferences", "ListPreferences",
       run([](runtime::Runtime& rt, Connector c) {
         return describe<pellux::Preferences>(rt.spawn(list_preferences(c), asio::use_future).get(), [](const auto& p) {
           // The reply omits enable_telemetry, so it reads false; max_connections is the largest
           // unsigned 32-bit value, to check that it survives unchanged.
           return fmt::format("{} {} {}", p.enable_telemetry(), p.enable_user_profile_management(), p.max_connections());
         });
       }),
       {{"message", {{"preferences", {{"enable_user_profile_management", true}, {"max_connections", 4294967295u}}}}}},
       "ok false true 4294967295", "List preferences failed: "},
      {"sendDiagnosticLogs", "SendDiagnosticLogs",
       run([](runtime::Runtime& rt, Connector c) {
         // A fixed directory with a doubled slash shows the path is sent as formed. The empty
         // reply gives an empty reference id, hence "ok <>".
         LogDirSource dir = [] { return std::expected<std::string, IoError>("/home//u/.config/OvraVPNClient/logs"); };
         return describe<std::string>(rt.spawn(send_diagnostic_logs_from(c, dir), asio::use_future).get(),
                                      [](const auto& id) { return "<" + id + ">"; });
       }),
       {{"message", json::object()}}, "ok <>", ""},
      {"createConnectionProfile", "CreateConnectionProfile",
       run([](runtime::Runtime& rt, Connector c) {
         // joined is passed directly as the formatter, since the result is already a vector of
         // strings.
         return describe<std::vector<std::string>>(
             rt.spawn(create_connection_profile(c, "Work VPN", "/tmp/work.ovpn"), asio::use_future).get(), joined);
       }),
       {{"message", {{"ignored_flags", {"dhcp-option", "route", "dhcp-option"}}}}},
       "ok [dhcp-option|route|dhcp-option]", ""},
      {"deleteProfile", "DeleteProfile",
       run([](runtime::Runtime& rt, Connector c) {
         return describe(rt.spawn(delete_profile(c, "old"), asio::use_future).get());
       }),
       {{"message", json::object()}}, "ok", "", /*code_in_brackets=*/true},
      {"getOpenvpnConfig", "GetOpenvpnConfig",
       run([](runtime::Runtime& rt, Connector c) {
         // The configuration keeps its CRLF and trailing newline in the result.
         return describe<std::string>(rt.spawn(get_openvpn_config(c, "work"), asio::use_future).get(),
                                      [](const auto& text) { return "<" + text + ">"; });
       }),
       {{"message", {{"config", "client\r\nremote a 1194\n"}}}}, "ok <client\r\nremote a 1194\n>",
       "Get config failed: "},
      {"getConnectionStatus", "GetConnectionStatus",
       run([](runtime::Runtime& rt, Connector c) {
         // Only the status's name and state, and whether details came back, are described; the
         // reply has no details, so the last word is "false".
         return describe<pellux::GetConnectionStatusResponse>(
             rt.spawn(get_connection_status(c, "work", true), asio::use_future).get(), [](const auto& r) {
               return fmt::format("{}:{} {}", r.status().profile_name(), r.status().state(), r.has_details());
             });
       }),
       {{"message", {{"status", {{"profile_name", "work"}, {"state", 2}}}}}}, "ok work:2 false",
       "Get connection status failed: "},
  };
}

// Each test gets its own fixture daemon, a two-worker runtime and a Connector aimed at the
// daemon's socket.
class OneCallMethodsTest : public ::testing::Test {
 protected:
  pellux_testing::DaemonFixture daemon;
  runtime::Runtime rt{zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 2}};
  Connector connect = testing::connector_to(daemon.socket_path());
};

// All methods run in turn against the same daemon. Requests are cleared after each one, so every
// method must make exactly one request.
TEST_F(OneCallMethodsTest, EachResolvesWithTheDaemonsAnswerAndClosesItsConnection) {
  for (const auto& m : methods()) {
    SCOPED_TRACE(m.name);
    daemon.reply_once(m.rpc, m.reply);
    EXPECT_EQ(m.run(rt, connect), m.resolved);
    // requests(true) returns the log of calls the daemon received and clears it.
    const json calls = daemon.requests(/*clear=*/true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at("method"), m.rpc);
    // Every connection made through the connector is marked as a GUI frontend in its metadata.
    EXPECT_EQ(calls[0].at("metadata").at("x-frontend-type"), json::array({"GUI"}));
    // The close reaches the daemon a little after the body has ended.
    EXPECT_TRUE(pellux_testing::eventually([&] { return daemon.connections() == 0; }))
        << daemon.connections() << " connections still open";
  }
}

TEST_F(OneCallMethodsTest, RequestsCarryTheArgumentsUnchanged) {
  for (const auto& m : methods()) {
    daemon.reply_once(m.rpc, m.reply);
    // Outcomes are ignored here; only what reached the daemon is checked.
    m.run(rt, connect);
  }
  std::map<std::string, json> sent;
  // Keyed by RPC name, so only the last request per method would remain; each method is sent once
  // here.
  for (const auto& r : daemon.requests()) sent[r.at("method").get<std::string>()] = r.at("request");
  EXPECT_EQ(sent["PutPreference"], (json{{"key", " Key\t"}, {"value", "värde\n"}}));
  EXPECT_EQ(sent["SendDiagnosticLogs"], (json{{"caller_log_dir", "/home//u/.config/OvraVPNClient/logs"}}));
  // Never a global profile: field 3 stays off the wire.
  EXPECT_EQ(sent["CreateConnectionProfile"], (json{{"profile_name", "Work VPN"}, {"config_path", "/tmp/work.ovpn"}}));
  EXPECT_EQ(sent["DeleteProfile"], (json{{"profile_name", "old"}}));
  EXPECT_EQ(sent["GetOpenvpnConfig"], (json{{"profile_name", "work"}}));
  EXPECT_EQ(sent["GetConnectionStatus"], (json{{"profile_name", "work"}, {"include_details", true}}));
}

TEST_F(OneCallMethodsTest, DaemonErrorsRejectWithEachMethodsText) {
  struct Failure {
    const char* name;
    json error;
    std::string message;
    int code;
  };
  // Two error shapes: an API error whose server message wins over the status text, and a plain
  // status whose message is used.
  const Failure failures[] = {
      {"an ApiError with a server message",
       {{"code", 9},
        {"message", "status text"},
        {"apiError", {{"code", 0x10000007}, {"details", {{"server_message", "in use"}}}}}},
       "in use",
       0x10000007},
      {"a status without details", {{"code", 14}, {"message", "gone away"}}, "gone away", 0x40000000},
  };
  for (const auto& f : failures) {
    for (const auto& m : methods()) {
      SCOPED_TRACE(std::string(f.name) + ", " + m.name);
      daemon.reply_once(m.rpc, {{"error", f.error}});
      // deleteProfile's text is built from the code and the message, e.g. "[268435463] in use" for
      // the first failure; the others just prefix the message.
      const std::string text =
          m.code_in_brackets ? fmt::format("[{}] {}", f.code, f.message) : m.prefix + f.message;
      EXPECT_EQ(m.run(rt, connect), "rejected " + text);
    }
  }
}

TEST_F(OneCallMethodsTest, WithoutADaemonEachRejectsWithTheConnectErrorAlone) {
  // With the daemon stopped, every body fails at connect, and the connect error arrives without
  // any method prefix.
  daemon.stop();
  for (const auto& m : methods()) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.run(rt, connect), "rejected Connection failed: transport error");
  }
}

TEST_F(OneCallMethodsTest, ListPreferencesWithoutPreferencesIsRefused) {
  // A successful reply that has no preferences field is itself an error, reported under the
  // method's prefix.
  daemon.reply_once("ListPreferences", {{"message", json::object()}});
  auto outcome = rt.spawn(list_preferences(connect), asio::use_future).get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "List preferences failed: Preferences not returned by daemon");
}

TEST_F(OneCallMethodsTest, SendDiagnosticLogsWithoutAHomeDirectoryRejectsAfterConnecting) {
  LogDirSource none = [] {
    return std::expected<std::string, IoError>(
        std::unexpected(IoError::with_message(IoErrorKind::NotFound, "Failed to get home directory")));
  };
  auto outcome = rt.spawn(send_diagnostic_logs_from(connect, none), asio::use_future).get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "Failed to get home directory");
  // No request reached the daemon: the directory failure stops the body after connecting but
  // before anything is sent.
  EXPECT_EQ(daemon.requests().size(), 0u);
}

}  // namespace
}  // namespace ovra_client_vpn_gui_native
