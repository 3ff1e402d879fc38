/*
 * Runs DaemonClient against a DaemonFixture daemon, or against a RawPeer that writes raw bytes on
 * a Unix socket. The tests cover failed and refused connects, the metadata each call carries,
 * get_connection_status replies and errors, the reply size limit, one reconnect attempt per call
 * after the connection is lost, cancellation and the wiping of encoded credentials. Each coroutine
 * is driven to completion through run on an io_context of its own, so a client built in one run is
 * used by later ones. Descriptor counts from /proc/self/fd show that dropped or failed connections
 * release their sockets, and SudoUid decides what x-sudo-uid is sent.
 */
#include "daemon_sdk/client.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gmock/gmock.h>
#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include "common/base/paths.h"
#include "daemon_fixture.h"
#include "eventually.h"
#include "fake_clock.h"
#include "log_capture.h"
#include "observing_allocator.h"
#include "sandbox.h"
#include "scratch_dir.h"
#include "unix_socket.h"

namespace zorv_pellux_client_daemon_sdk {
namespace {

using nlohmann::json;
using pellux_testing::DaemonFixture;
using pellux_testing::eventually;
using pellux_testing::LogCapture;
using pellux_testing::ObservingAllocator;
using pellux_testing::released_blocks;
using zorv_pellux_common::logging::Level;

// The code these tests expect for transport, status and decoding failures. client_state.cc builds
// the same code through contract::to_wire(ErrorCode::ApplicationFailure).
constexpr std::int32_t kApplicationFailure = 0x40000000;
// The log target the client's messages carry; it equals kTarget in client_state.cc.
constexpr std::string_view kClientTarget = "zorv_pellux_client_daemon_sdk::client";

// Hands the task's result back inside std::optional; run then moves the value out of the future's
// optional.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// Runs one task on a context of its own until it completes.
template <class T>
T run(asio::awaitable<T> task) {
  // A fresh context for each call. context.run() returns once the task and the work it started are
  // done, and get() rethrows any exception the task ended with.
  asio::io_context context;
  auto result = asio::co_spawn(context, boxed(std::move(task)), asio::use_future);
  context.run();
  return std::move(*result.get());
}

// Sets or clears SUDO_UID for one test and puts the old value back.
class SudoUid {
 public:
  // The old value is read before anything changes, so the destructor can put back exactly what was
  // there, including its absence.
  explicit SudoUid(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("SUDO_UID")) old_ = old;
    if (value) {
      ::setenv("SUDO_UID", value->c_str(), 1);
    } else {
      ::unsetenv("SUDO_UID");
    }
  }
  ~SudoUid() {
    if (old_) {
      ::setenv("SUDO_UID", old_->c_str(), 1);
    } else {
      ::unsetenv("SUDO_UID");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A path source that counts the connection attempts made through it.
struct CountingPath {
  std::string path;
  // Shared, so the lambdas handed to the client, which copy it, still count into the one atomic
  // the test reads.
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
  DaemonClient::SocketPathSource source() const {
    return [path = path, asked = asked] {
      ++*asked;
      return path;
    };
  }
};

int open_descriptors() {
  int n = 0;
  // The directory iterator's own descriptor appears in the listing every time, so only differences
  // between counts mean anything.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// gRPC closes some descriptors of a dropped connection on its own threads, a
// little later under load: count once the number has stopped moving.
int settled_descriptors() {
  int last = open_descriptors();
  // Samples every 20 ms, up to 100 times (about two seconds). It returns as soon as two samples in
  // a row agree, and otherwise returns the last sample.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int now = open_descriptors();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// Once the process holds no more than `limit` descriptors.
auto descriptors_fall_to(int limit) {
  return eventually([=] { return open_descriptors() <= limit; });
}

// Once the daemon reports `count` open connections.
auto daemon_reaches_connections(DaemonFixture& daemon, int count) {
  // The fixture is captured by reference, so it must outlive the returned check.
  return eventually([&daemon, count] { return daemon.connections() == count; });
}

DaemonClient connect_through(DaemonClient::SocketPathSource source) {
  // Throws instead of returning an error, so callers get a plain DaemonClient; gtest reports the
  // exception as a failure of the test.
  auto client = run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), std::move(source)));
  if (!client) throw std::runtime_error("connect failed: " + client.error().message);
  return std::move(*client);
}

DaemonClient connect_to(const std::string& path) {
  return connect_through([path] { return path; });
}

std::expected<pellux::GetConnectionStatusResponse, SdkError> status_of(DaemonClient& client,
                                                                       std::string profile = "work",
                                                                       bool details = false) {
  return run(client.get_connection_status(std::move(profile), details));
}

// ---- Connecting --------------------------------------------------------------

TEST(DaemonClientConnect, FailsWithTheTransportTextWhateverTheCause) {
  const pellux_testing::ScratchDir scratch("pellux-client-test");
  const std::string& dir = scratch.path();
  // A socket file nobody listens on refuses the connection.
  std::string stale = dir + "/stale.sock";
  {
    // The socket is bound, never listened on, then closed. Its file stays behind, and a connect to
    // it is refused.
    const int fd = pellux_testing::bound_socket(stale);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::string cases[] = {
      dir + "/missing.sock",                  // no socket file
      stale,                                  // connection refused
      dir,                                    // not a socket
      "/tmp/" + std::string(104, 'x'),        // too long for a socket address
      std::string("/tmp/a\0b", 8),            // holds a NUL byte
  };
  // Each kind of failure must end in the same SdkError, one request for the path, and one error
  // log whose error field is the bare transport text.
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    LogCapture logs;
    CountingPath source{path};
    auto client = run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), source.source()));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error(), (SdkError{"Connection failed: transport error", kApplicationFailure, false}));
    EXPECT_EQ(to_string(client.error()), "Connection failed: transport error");
    EXPECT_EQ(*source.asked, 1) << "one attempt, no retry";
    auto failures = logs.with_message("Failed to connect to daemon");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, Level::Error);
    EXPECT_EQ(failures[0].target, kClientTarget);
    EXPECT_EQ(failures[0].field("error"), "transport error");
    EXPECT_TRUE(logs.contains("Connecting to daemon"));
  }
}

// A peer (root, like the daemon) that accepts connections on a socket in a
// scratch directory and then does `answer` with each, on a thread of its own.
class RawPeer {
 public:
  // The accept thread starts only after listen succeeds; on failure the constructor throws before
  // any thread exists.
  explicit RawPeer(std::function<void(int fd)> answer) : answer_(std::move(answer)) {
    listener_ = pellux_testing::bound_socket(path_);
    if (listener_ < 0 || ::listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on " + path_);
    }
    thread_ = std::thread([this] {
      // Each accepted descriptor stays open until the peer is destroyed. A peer that says nothing
      // therefore holds the connection open, and the client can only time out.
      for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        answer_(fd);
        accepted_.push_back(fd);
      }
    });
  }
  ~RawPeer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept loop
    // The thread is joined before accepted_ is read here, so the list is touched by one thread at
    // a time.
    thread_.join();
    ::close(listener_);
    for (int fd : accepted_) ::close(fd);
  }
  const std::string& path() const { return path_; }

 private:
  // Declared before path_, which is built from it: members are initialised in declaration order.
  pellux_testing::ScratchDir scratch_{"pellux-raw-peer"};
  const std::string path_ = scratch_ / "peer.sock";
  std::function<void(int)> answer_;
  int listener_ = -1;
  std::vector<int> accepted_;
  std::thread thread_;
};

// A peer that accepts and then does not speak HTTP/2 fails the connect itself,
// not only the first call: its first bytes must be the server's SETTINGS frame.
TEST(DaemonClientConnect, APeerThatDoesNotAnswerWithHttp2SettingsFailsTheConnect) {
  const auto write_text = [](std::string text) {
    return [text](int fd) { (void)!::write(fd, text.data(), text.size()); };
  };
  struct Case {
    const char* name;
    std::function<void(int)> answer;
  };
  const Case cases[] = {
      {"closes at once", [](int fd) { ::shutdown(fd, SHUT_RDWR); }},
      {"answers in HTTP/1.1", write_text("HTTP/1.1 400 Bad Request\r\n\r\n")},
      // A SETTINGS acknowledgement is not the first frame a server sends.
      {"first frame is not its SETTINGS", write_text(std::string("\0\0\0\x04\x01\0\0\0\0", 9))},
      {"half a frame header, then closes",
       [](int fd) {
         (void)!::write(fd, "\0\0\0\x04", 4);
         ::shutdown(fd, SHUT_RDWR);
       }},
      {"says nothing", [](int) {}},
  };
  // Every case, the silent peer included, must fail the connect within the 300 ms given to
  // connect_with.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(c.answer);
    LogCapture logs;
    auto client = run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), [&] { return peer.path(); },
                                                 std::chrono::milliseconds(300)));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error(), (SdkError{"Connection failed: transport error", kApplicationFailure, false}));
    EXPECT_TRUE(logs.contains("Failed to connect to daemon"));
  }
  // The frame a server sends first passes, even when it comes in pieces.
  RawPeer settings([](int fd) {
    (void)!::write(fd, "\0\0\x06\x04", 4);
    // The pause makes the client receive the frame in two pieces; the 10 s given to connect_with
    // leaves ample time for both.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)!::write(fd, std::string("\0\0\0\0\0\0\x03\0\0\0\x64", 11).data(), 11);
  });
  auto client = run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), [&] { return settings.path(); },
                                               std::chrono::seconds(10)));
  EXPECT_TRUE(client.has_value());
}

// The wait for the daemon's first frame runs on the client's clock, on the
// first attempt and on a reconnect alike: under virtual time a peer that
// accepts and says nothing fails the attempt once that clock has passed the
// limit, with no real wait.
TEST(DaemonClientConnect, TheWaitForTheFirstFrameRunsOnTheClientsClock) {
  // Accepts and never writes, so only the wait limit ends an attempt against it.
  RawPeer silent([](int) {});
  DaemonFixture daemon;
  // Shared, so the source copied into the client sees each later change of path.
  auto which = std::make_shared<std::string>(silent.path());
  const DaemonClient::SocketPathSource source = [which] { return *which; };

  const auto first_clock = std::make_shared<pellux_testing::FakeClock>();
  auto refused = run(DaemonClient::connect_with(first_clock, source));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (SdkError{"Connection failed: transport error", kApplicationFailure, false}));
  // The fake clock moved by exactly the limit, which shows the wait ran on it and not on real
  // time.
  EXPECT_EQ(first_clock->elapsed(), transport::kServerPrefaceLimit);

  // Connected on real time, so that the daemon's frame is waited for; then
  // the connection is lost and the next attempt meets the silent peer.
  *which = daemon.socket_path();
  auto connected = run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), source));
  ASSERT_TRUE(connected.has_value()) << connected.error();
  DaemonClient client = std::move(*connected);
  ASSERT_TRUE(status_of(client).has_value());
  const auto second_clock = std::make_shared<pellux_testing::FakeClock>();
  // The clock is swapped on a live client, and the reconnect made by the next call uses the new
  // one.
  client.set_clock(second_clock);
  *which = silent.path();
  daemon.stop();
  // A reconnect made by a call fails with "Service was not ready", unlike the "Connection failed"
  // of connect_with.
  auto not_ready = status_of(client);
  ASSERT_FALSE(not_ready.has_value());
  EXPECT_EQ(not_ready.error(), (SdkError{"Service was not ready: transport error", kApplicationFailure, false}));
  EXPECT_EQ(second_clock->elapsed(), transport::kServerPrefaceLimit);
}

TEST(DaemonClientConnect, RefusesADaemonSocketWhosePeerIsNotRoot) {
  // Starting the daemon as nobody needs root, so the test requires an effective uid of 0.
  ASSERT_EQ(::geteuid(), 0u) << "the test starts the daemon as nobody";
  DaemonFixture daemon({.as_nobody = true, .socket_path = {}});
  LogCapture logs;
  // Counted before connecting, so a socket left over from the refused connect would show up.
  const int descriptors = settled_descriptors();
  auto client = run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), [&] { return daemon.socket_path(); }));
  EXPECT_TRUE(descriptors_fall_to(descriptors)) << "a failed connect leaves no socket behind";
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), (SdkError{"Connection failed: transport error", kApplicationFailure, false}));
  auto refused = logs.with_message("Refusing daemon socket: its peer is not root");
  ASSERT_EQ(refused.size(), 1u);
  // The refusal logs the peer's uid, here the nobody account the fixture runs the daemon as,
  // together with the socket path.
  EXPECT_EQ(refused[0].field("peer_uid"), "65534");
  EXPECT_EQ(refused[0].field("path"), daemon.socket_path());
  EXPECT_TRUE(logs.contains("Failed to connect to daemon"));
  // The refusal comes before any call, so the daemon records no request.
  EXPECT_TRUE(daemon.requests().empty());
}

TEST(DaemonClientConnect, DroppingTheClientClosesItsConnection) {
  DaemonFixture daemon;
  // gRPC keeps descriptors of its own while it is initialised: hold it
  // initialised, with a first client made and dropped, before counting.
  grpc_init();
  {
    auto first = connect_to(daemon.socket_path());
    ASSERT_TRUE(status_of(first).has_value());
  }
  // The first connection must be gone and its request cleared, so that the count below and the
  // one-request check see only the second client.
  ASSERT_TRUE(daemon_reaches_connections(daemon, 0));
  daemon.requests(/*clear=*/true);
  const int descriptors = settled_descriptors();
  {
    auto client = connect_to(daemon.socket_path());
    ASSERT_TRUE(status_of(client).has_value());
    EXPECT_EQ(daemon.connections(), 1);
    EXPECT_GT(open_descriptors(), descriptors) << "the open client holds its socket";
  }
  EXPECT_TRUE(daemon_reaches_connections(daemon, 0));
  EXPECT_EQ(daemon.requests().size(), 1u) << "no call is made when a client ends";
  EXPECT_TRUE(descriptors_fall_to(descriptors)) << open_descriptors() << " open, " << descriptors << " before";
  // Balances the grpc_init above.
  grpc_shutdown();
}

// ---- Metadata ------------------------------------------------------------------

// The request headers a call carries, other than HTTP/2 and gRPC's own.
json own_metadata(const json& request) {
  // Only these four transport headers are dropped. Any other header, such as a grpc-timeout sent
  // for a deadline, would show in exact comparisons.
  json out = json::object();
  for (const auto& [key, values] : request["metadata"].items()) {
    if (key == "content-type" || key == "te" || key == "user-agent" || key == "grpc-accept-encoding") continue;
    out[key] = values;
  }
  return out;
}

TEST(DaemonClientMetadata, SudoUidIsSentOnlyWhenItIsANumber) {
  DaemonFixture daemon;
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> sent;
  };
  // Accepted values are digits with at most one leading "+", leading zeros dropped, up to
  // 4294967295. The header is left out for anything above that, a minus sign, surrounding spaces,
  // empty, a lone or doubled "+", non-digits, bytes outside ASCII, and an unset variable.
  const Case cases[] = {
      {"501", "501"},        {"+501", "501"},     {"0501", "501"},
      {"0", "0"},            {"4294967295", "4294967295"},
      {"4294967296", {}},    {"-1", {}},          {" 501", {}},
      {"501 ", {}},          {"", {}},            {"+", {}},
      {"abc", {}},           {"++1", {}},         {"\xff\xfe", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("<unset>"));
    SudoUid env(c.env);
    // A new client for each case, made while that case's SudoUid is in place.
    auto client = connect_to(daemon.socket_path());
    ASSERT_TRUE(status_of(client).has_value());
    auto requests = daemon.requests(/*clear=*/true);
    ASSERT_EQ(requests.size(), 1u);
    // A new client sends CLI as its frontend type.
    json expected = {{"x-frontend-type", {"CLI"}}};
    if (c.sent) expected["x-sudo-uid"] = {*c.sent};
    EXPECT_EQ(own_metadata(requests[0]), expected);
  }
}

TEST(DaemonClientMetadata, CallsCarryFrontendAuthorityPathAndNoDeadline) {
  DaemonFixture daemon;
  SudoUid env("501");
  auto client = connect_to(daemon.socket_path());
  ASSERT_TRUE(status_of(client).has_value());
  // frontend_type is a plain field, and a change applies to the calls made after it.
  client.frontend_type = ClientFrontendType::GUI;
  ASSERT_TRUE(status_of(client).has_value());
  client.frontend_type = ClientFrontendType::Unknown;
  ASSERT_TRUE(status_of(client).has_value());

  auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 3u);
  const char* kinds[] = {"CLI", "GUI", "Unknown"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kinds[i]);
    const auto& r = requests[i];
    EXPECT_EQ(r["path"], "/pellux.PelluxDaemon/GetConnectionStatus");
    EXPECT_EQ(r["authority"], "[::]:0");
    // Because own_metadata keeps every non-transport header, this exact match also shows that no
    // grpc-timeout, and so no deadline, is sent.
    EXPECT_EQ(own_metadata(r), (json{{"x-sudo-uid", {"501"}}, {"x-frontend-type", {kinds[i]}}}));
    // No compression is offered beyond identity.
    if (r["metadata"].contains("grpc-accept-encoding")) {
      EXPECT_EQ(r["metadata"]["grpc-accept-encoding"], json({"identity"}));
    }
  }
}

TEST(DaemonClientMetadata, ExtraEntriesFollowAndUnsendableValuesAreLeftOut) {
  DaemonFixture daemon;
  SudoUid env(std::nullopt);
  // The reply carries a different tag in each metadata list, and call returns both lists as they
  // arrived.
  daemon.reply("PollState", {{"message", {{"preferences", {{"max_connections", 2}}}}},
                             {"initialMetadata", {{"x-poll-etag", "A"}}},
                             {"trailingMetadata", {{"x-poll-etag", "B"}}}});
  auto client = connect_to(daemon.socket_path());
  LogCapture logs;
  // The space in "tag 1" is sendable. "x-other" holds a tab and a byte above 0x7f, so it is
  // dropped and logged once with its key.
  auto reply = run(client.call<pellux::PollStateResponse>("PollState", pellux::PollStateRequest(),
                                                          {{"x-poll-etag", "tag 1"}, {"x-other", "a\tb\x80"}}));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->message.preferences().max_connections(), 2u);
  EXPECT_THAT(reply->initial_metadata, testing::Contains(MetadataEntry{"x-poll-etag", "A"}));
  EXPECT_THAT(reply->trailing_metadata, testing::Contains(MetadataEntry{"x-poll-etag", "B"}));
  auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(own_metadata(requests[0]), (json{{"x-frontend-type", {"CLI"}}, {"x-poll-etag", {"tag 1"}}}));
  EXPECT_EQ(requests[0]["path"], "/pellux.PelluxDaemon/PollState");
  auto left_out = logs.with_message("Metadata value cannot be sent, leaving it out");
  ASSERT_EQ(left_out.size(), 1u);
  EXPECT_EQ(left_out[0].field("key"), "x-other");
}

// ---- The status query -------------------------------------------------------------

TEST(GetConnectionStatus, SendsTheNameAndFlagAsGivenAndReturnsTheReplyWhole) {
  DaemonFixture daemon;
  // Three replies are queued and served one per call, in order. The first names a different
  // profile than the request, and the client returns it unchanged.
  daemon.reply_once("GetConnectionStatus",
                    {{"message",
                      {{"status", {{"profile_name", "other"}, {"state", 2}, {"error_details", {{"k", "v"}}}}},
                       {"details", {{"tun_bytes_in", "12"}, {"transport_bytes_out", "9007199254740993"}}}}}});
  daemon.reply_once("GetConnectionStatus", {{"message", json::object()}});
  daemon.reply_once("GetConnectionStatus", {{"message", json::object()}});
  auto client = connect_to(daemon.socket_path());
  LogCapture logs;

  auto full = status_of(client, "a", true);
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->status().profile_name(), "other");
  EXPECT_EQ(full->status().state(), 2);
  EXPECT_EQ(full->status().error_details().at("k"), "v");
  EXPECT_EQ(full->details().tun_bytes_in(), 12);
  EXPECT_EQ(full->details().transport_bytes_out(), 9007199254740993);

  auto empty = status_of(client, "a", false);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_status());
  EXPECT_FALSE(empty->has_details());

  ASSERT_TRUE(status_of(client, "", false).has_value());

  auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 3u);
  // proto3 leaves fields at their defaults out of the encoding, so a false flag adds nothing and
  // an empty name with false gives an empty request.
  EXPECT_EQ(requests[0]["requestHex"], "0a01611001");
  EXPECT_EQ(requests[1]["requestHex"], "0a0161");
  EXPECT_EQ(requests[2]["requestHex"], "");

  // Each call logs its question and its success at Debug, with the profile name that was asked
  // for, not the one returned.
  auto asked = logs.with_message("Getting connection status");
  auto retrieved = logs.with_message("Connection status retrieved");
  ASSERT_EQ(asked.size(), 3u);
  ASSERT_EQ(retrieved.size(), 3u);
  EXPECT_EQ(asked[0].level, Level::Debug);
  EXPECT_EQ(asked[0].target, kClientTarget);
  EXPECT_EQ(asked[0].field("profile_name"), "a");
  EXPECT_EQ(retrieved[0].level, Level::Debug);
  EXPECT_EQ(retrieved[0].field("profile_name"), "a");
}

TEST(GetConnectionStatus, StatusSequencesOfTheFixtureAdvancePerCall) {
  DaemonFixture daemon;
  // The fixture answers work's calls from this list in turn and repeats the last entry once the
  // list runs out.
  daemon.command({{"cmd", "states"}, {"profile", "work"}, {"statuses", {{{"state", 1}}, {{"state", 2}}}}});
  auto client = connect_to(daemon.socket_path());
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    auto s = status_of(client, "work");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status().profile_name(), "work");
    seen.push_back(s->status().state());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
}

TEST(GetConnectionStatus, FailuresComeBackAsSdkErrors) {
  DaemonFixture daemon;
  struct Case {
    const char* name;
    json reply;
    SdkError expected;
  };
  // A reply with apiError yields a client error whose text is built from the error code and
  // details, and the status message is dropped. The other failures here yield the status message
  // with kApplicationFailure, even daemon texts that resemble gRPC's transport texts.
  const Case cases[] = {
      {"api error with details",
       {{"error", {{"code", 5}, {"message", "ignored"}, {"apiError", {{"code", 0x10000007}, {"details", {{"profile_name", "work"}}}}}}}},
       {"work is currently connected. Disconnect to delete.", 0x10000007, true}},
      {"status without details",
       {{"error", {{"code", 14}, {"message", "daemon busy"}}}},
       {"daemon busy", kApplicationFailure, false}},
      // A daemon's own words that also begin some of gRPC's socket errors
      // stay the daemon's while the connection is up.
      {"daemon text about a reset",
       {{"error", {{"code", 14}, {"message", "Connection reset by the VPN server"}}}},
       {"Connection reset by the VPN server", kApplicationFailure, false}},
      {"daemon text about a closed connection",
       {{"error", {{"code", 2}, {"message", "Connection closed by the VPN server"}}}},
       {"Connection closed by the VPN server", kApplicationFailure, false}},
      {"daemon text about an endpoint",
       {{"error", {{"code", 9}, {"message", "Endpoint region unavailable"}}}},
       {"Endpoint region unavailable", kApplicationFailure, false}},
      {"daemon text about a cancellation",
       {{"error", {{"code", 1}, {"message", "Cancelled by the user"}}}},
       {"Cancelled by the user", kApplicationFailure, false}},
      {"daemon text about a pipe",
       {{"error", {{"code", 13}, {"message", "Broken pipe to the tunnel helper"}}}},
       {"Broken pipe to the tunnel helper", kApplicationFailure, false}},
      // Only gRPC's exact texts are its own; a daemon's message that begins
      // like one stays the daemon's.
      {"daemon text beginning like a closed socket",
       {{"error", {{"code", 14}, {"message", "Socket closed by policy"}}}},
       {"Socket closed by policy", kApplicationFailure, false}},
      {"daemon text beginning like a GOAWAY",
       {{"error", {{"code", 14}, {"message", "GOAWAY received from the tunnel"}}}},
       {"GOAWAY received from the tunnel", kApplicationFailure, false}},
      {"daemon text beginning like a reset stream",
       {{"error", {{"code", 13}, {"message", "Received RST_STREAM with error code 2 from the tunnel"}}}},
       {"Received RST_STREAM with error code 2 from the tunnel", kApplicationFailure, false}},
      {"daemon text about an OS error",
       {{"error", {{"code", 13}, {"message", "OS Error 5 in the tunnel helper"}}}},
       {"OS Error 5 in the tunnel helper", kApplicationFailure, false}},
      {"details that do not decode",
       {{"error", {{"code", 13}, {"message", "raw"}, {"detailsHex", "ffffffff"}}}},
       {"raw", kApplicationFailure, false}},
      {"reply that does not decode",
       {{"rawHex", "0aff"}},
       {"", kApplicationFailure, false}},
  };
  auto client = connect_to(daemon.socket_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon.reply_once("GetConnectionStatus", c.reply);
    LogCapture logs;
    auto result = status_of(client);
    ASSERT_FALSE(result.has_value());
    // This text comes from the protobuf decoder, so it is checked here instead of through the
    // case's empty message.
    if (std::string_view(c.name) == "reply that does not decode") {
      EXPECT_EQ(result.error().message, "failed to decode Protobuf message: GetConnectionStatusResponse.status: invalid varint");
      EXPECT_EQ(result.error().code, kApplicationFailure);
      EXPECT_FALSE(result.error().is_client_error);
    } else {
      EXPECT_EQ(result.error(), c.expected);
    }
    // A failed call logs its question but never the retrieved line.
    EXPECT_TRUE(logs.contains("Getting connection status"));
    EXPECT_FALSE(logs.contains("Connection status retrieved"));
  }
  // The client stays usable.
  EXPECT_TRUE(status_of(client).has_value());
}

// GetConnectionStatusResponse{status{profile_name: N bytes}} of exactly `total` bytes.
std::string profile_name_for_reply_size(std::size_t total) {
  // The two tags and two length prefixes add at most 12 bytes, so the name length lies in [total -
  // 12, total]. For 4194304, each field costs 1 tag byte and 4 length bytes, so n = 4194294, and
  // 4194305 needs 4194295.
  for (std::size_t n = total - 12; n <= total; ++n) {
    pellux::GetConnectionStatusResponse r;
    r.mutable_status()->set_profile_name(std::string(n, 'a'));
    if (r.ByteSizeLong() == total) return std::string(n, 'a');
  }
  throw std::logic_error("no name length gives that size");
}

TEST(GetConnectionStatus, RepliesUpTo4MiBAreAcceptedAndLargerOnesRefused) {
  DaemonFixture daemon;
  auto client = connect_to(daemon.socket_path());

  daemon.reply_once("GetConnectionStatus",
                    {{"message", {{"status", {{"profile_name", profile_name_for_reply_size(4194304)}}}}}});
  // A reply of exactly 4194304 bytes is accepted. One byte more fails with gRPC's size text, and
  // the connection stays usable.
  auto at_limit = status_of(client);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->ByteSizeLong(), 4194304u);

  daemon.reply_once("GetConnectionStatus",
                    {{"message", {{"status", {{"profile_name", profile_name_for_reply_size(4194305)}}}}}});
  auto over = status_of(client);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (SdkError{"Error, message length too large: found 4194305 bytes, the limit is: 4194304 bytes",
                                    kApplicationFailure, false}));
  EXPECT_TRUE(status_of(client).has_value());
}

// ---- Losing the daemon --------------------------------------------------------------

TEST(DaemonClientReconnect, OneNewAttemptPerCallOnceTheDaemonHasGone) {
  DaemonFixture daemon;
  CountingPath path{daemon.socket_path()};
  auto connected = run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), path.source()));
  ASSERT_TRUE(connected.has_value());
  DaemonClient client = std::move(*connected);
  ASSERT_TRUE(status_of(client).has_value());
  EXPECT_EQ(*path.asked, 1);

  // Connections dropped, daemon still there: the next call reconnects and succeeds.
  daemon.close_connections();
  {
    auto r = status_of(client);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // The reconnect asked for the path once more, making two requests so far.
  EXPECT_EQ(*path.asked, 2);
  ASSERT_TRUE(status_of(client).has_value());
  EXPECT_EQ(*path.asked, 2) << "a live connection is kept";

  // Daemon gone: each call makes one attempt and fails.
  daemon.stop();
  // Each failed call makes exactly one attempt, raising the count to 3 and then 4, and none of
  // them reaches the daemon.
  for (int attempt = 3; attempt <= 4; ++attempt) {
    auto failed = status_of(client);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (SdkError{"Service was not ready: transport error", kApplicationFailure, false}));
    EXPECT_EQ(*path.asked, attempt);
  }

  // Back again: the next call connects anew.
  daemon.start();
  ASSERT_TRUE(status_of(client).has_value());
  EXPECT_EQ(*path.asked, 5);
  // Four requests reached the daemon: the first call, the call after the dropped connections, the
  // call on the kept connection and the call after the restart.
  EXPECT_EQ(daemon.requests().size(), 4u);
}

// A daemon that sends GOAWAY and keeps the socket open has ended that
// connection as surely as one that closes it: the next call makes its one new
// connection attempt instead of failing on the old connection.
TEST(DaemonClientReconnect, AConnectionToldToGoAwayCountsAsClosed) {
  DaemonFixture daemon;
  CountingPath path{daemon.socket_path()};
  DaemonClient client = connect_through(path.source());
  ASSERT_TRUE(status_of(client).has_value());
  daemon.go_away();
  EXPECT_EQ(daemon.connections(), 1) << "the daemon keeps the socket open";
  for (int call = 0; call < 3; ++call) {
    auto r = status_of(client);
    ASSERT_TRUE(r.has_value()) << call << ": " << r.error();
  }
  // After GOAWAY the first call reconnected and the next two reused that connection. That makes
  // two path requests and four calls served in all.
  EXPECT_EQ(*path.asked, 2);
  EXPECT_EQ(daemon.requests().size(), 4u);
}

TEST(DaemonClientReconnect, EveryAttemptAsksForThePathAnew) {
  DaemonFixture first;
  DaemonFixture second;
  auto which = std::make_shared<std::string>(first.socket_path());
  auto connected = run(DaemonClient::connect_with(zorv_pellux_common::real_clock(), [which] { return *which; }));
  ASSERT_TRUE(connected.has_value());
  DaemonClient client = std::move(*connected);
  ASSERT_TRUE(status_of(client).has_value());

  *which = second.socket_path();
  // The path changes before the first daemon stops, so the reconnect asks anew and reaches the
  // second daemon.
  first.stop();
  ASSERT_TRUE(status_of(client).has_value());
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(second.requests().size(), 1u);
}

TEST(DaemonClientReconnect, ADaemonThatDiesDuringACallGivesTheTransportText) {
  DaemonFixture daemon;
  auto client = connect_to(daemon.socket_path());
  daemon.reply_once("GetConnectionStatus", {{"disappear", true}});
  auto failed = status_of(client);
  ASSERT_FALSE(failed.has_value());
  // A daemon lost in the middle of a call gives the bare transport text, without the "Service was
  // not ready" prefix that a failed reconnect carries.
  EXPECT_EQ(failed.error(), (SdkError{"transport error", kApplicationFailure, false}));
}

TEST(DaemonClientCall, ACancelledCallEndsWithoutWaitingForTheDaemon) {
  using namespace asio::experimental::awaitable_operators;
  DaemonFixture daemon;
  daemon.reply_once("GetConnectionStatus", {{"delayMs", 60000}});
  auto client = connect_to(daemon.socket_path());
  auto started = std::chrono::steady_clock::now();
  auto winner = run([&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    // The || operator runs both and cancels the one that loses. Index 1 means the timer finished
    // first, and the status call was cancelled while the daemon held its reply for 60 s.
    auto first = co_await (client.get_connection_status("work", false) || limit.async_wait(asio::use_awaitable));
    co_return first.index();
  }());
  EXPECT_EQ(winner, 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // The connection stays usable for the next call.
  EXPECT_TRUE(status_of(client).has_value());
  // The next call reused the same connection, so the daemon still counts one.
  EXPECT_EQ(daemon.connections(), 1);
}

TEST(DaemonClientCall, EncodedCredentialsAreWipedOnceTheLastHolderLetsGo) {
  pellux::ConnectRequest request;
  request.set_profile_name("work");
  request.mutable_credentials()->set_username("alice");
  request.mutable_credentials()->set_password("s3cr3t-pw");
  request.mutable_credentials()->set_mfa_code("918273");
  // Cleared first, so only blocks freed in this test are counted.
  released_blocks().clear();
  {
    grpc::ByteBuffer ours = detail::serialize_wiped_on_release<ObservingAllocator<char>>(request);
    // The copy shares the encoded storage, so the block stays alive while either buffer holds it.
    grpc::ByteBuffer sending = ours;  // as gRPC holds it while it writes
    std::vector<grpc::Slice> slices;
    ASSERT_TRUE(sending.Dump(&slices).ok());
    std::string sent;
    for (const auto& slice : slices) sent.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    // The bytes sent are exactly the plain serialisation of the request.
    EXPECT_EQ(sent, request.SerializeAsString());
    ours.Clear();
    EXPECT_TRUE(released_blocks().empty()) << "released while still being sent";
  }
  ASSERT_EQ(released_blocks().size(), 1u);
  EXPECT_EQ(released_blocks()[0].size, request.ByteSizeLong());
  // One block, the size of the encoding, zeroed before it was released.
  EXPECT_TRUE(released_blocks()[0].all_zero);

  // A request with nothing in it still makes a valid, empty message.
  grpc::ByteBuffer empty = detail::serialize_wiped_on_release(pellux::ConnectRequest());
  // An empty request still yields a valid buffer, with length 0.
  EXPECT_TRUE(empty.Valid());
  EXPECT_EQ(empty.Length(), 0u);
}

// ---- At the daemon's fixed socket path (inside the test sandbox only) ----------

TEST(SandboxedDaemonClient, ConnectUsesTheDaemonSocketPath) {
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "runs inside tests/sandbox/run only";
  const std::string path = zorv_pellux_common::paths::daemon_address();
  // The fixed path must not exist yet, so the first connect fails for lack of a socket file.
  ASSERT_FALSE(std::filesystem::exists(path));
  auto missing = run(DaemonClient::connect(zorv_pellux_common::real_clock()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Connection failed: transport error");

  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The daemon runs as root here, since the client refuses a socket whose peer is not root.
  DaemonFixture daemon({.as_nobody = false, .socket_path = path});
  auto client = run(DaemonClient::connect(zorv_pellux_common::real_clock()));
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_TRUE(status_of(*client).has_value());
  EXPECT_EQ(daemon.requests().size(), 1u);
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk
