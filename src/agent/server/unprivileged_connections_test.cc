#include "agent/server/unprivileged_connections.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/runtime/runtime.h"
#include "fake_clock.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace rt = zorv_pellux_common::runtime;
using pellux_testing::FakeClock;
using std::chrono::milliseconds;

constexpr RefusedConnectionLimits kLimits{
    .idle_limit = milliseconds(2000),
    .linger = milliseconds(100),
    .lifetime = milliseconds(10000),
    .max_calls = 4,
    .max_connections = 3,
    .max_bytes_in = 1024,
};

// Whether the agent's side of `fd`'s connection has been shut down: the
// socket reads its end. Waits up to a generous bound (a hang guard).
bool ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return false;
  char c = 0;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

bool open_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

class UnprivilegedConnectionsTest : public ::testing::Test {
 protected:
  // A peer's connection: the peer's end, and the descriptor gRPC gets.
  struct Connection {
    int peer = -1;
    int grpc = -1;
  };

  Connection connect() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Connection c{pair[0], connections_->add(pair[1])};
    EXPECT_GE(c.grpc, 0);
    // The test reads it as gRPC would, but waiting.
    if (c.grpc >= 0) ::fcntl(c.grpc, F_SETFL, ::fcntl(c.grpc, F_GETFL) & ~O_NONBLOCK);
    opened_.push_back(c);
    return c;
  }

  void TearDown() override {
    connections_.reset();
    for (const auto& c : opened_) {
      ::close(c.peer);
      if (c.grpc >= 0) ::close(c.grpc);
    }
  }

  rt::Runtime runtime_{zorv_pellux_common::real_clock()};
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(FakeClock::Waits::held);
  std::shared_ptr<UnprivilegedConnections> connections_ =
      std::make_shared<UnprivilegedConnections>(runtime_.get_executor(), kLimits, clock_);
  std::vector<Connection> opened_;
};

// When a connection ends, for each thing its peer and the calls on it do.
TEST_F(UnprivilegedConnectionsTest, EndsWhenItsLimitPasses) {
  struct Case {
    std::string name;
    std::function<void(UnprivilegedConnections&, int grpc_fd, FakeClock&)> before;
    milliseconds ends_after;
  };
  const std::vector<Case> cases = {
      {"sends nothing", [](auto&, int, auto&) {}, milliseconds(2000)},
      // A refusal its peer does not read holds the call; it ends all the same.
      {"refusal never written", [](auto& c, int fd, auto&) { c.call_started(fd); }, milliseconds(2000)},
      {"refusal answered",
       [](auto& c, int fd, auto&) {
         c.call_started(fd);
         c.call_ended(fd);
       },
       milliseconds(100)},
      // A request right behind the answer gets its own refusal in full time.
      {"second request within the linger",
       [](auto& c, int fd, auto& clock) {
         c.call_started(fd);
         c.call_ended(fd);
         clock.advance(milliseconds(50));
         c.call_started(fd);
       },
       milliseconds(2000)},
      // Steady progress with a call always open does not pass the lifetime.
      {"never idle",
       [](auto& c, int fd, auto& clock) {
         c.call_started(fd);
         c.call_started(fd);
         for (int i = 0; i < 9; ++i) {
           clock.advance(milliseconds(1000));
           c.call_ended(fd);
           c.call_started(fd);
         }
       },
       milliseconds(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto conn = connect();
    c.before(*connections_, conn.grpc, *clock_);
    clock_->advance(c.ends_after - milliseconds(1));
    EXPECT_TRUE(open_now(conn.peer));
    EXPECT_EQ(connections_->size(), 1U);
    clock_->advance(milliseconds(1));
    EXPECT_TRUE(ended(conn.peer));
    EXPECT_EQ(connections_->size(), 0U);
    // The memory given back a moment later is a wait of its own.
    clock_->advance(milliseconds(1000));
  }
}

TEST_F(UnprivilegedConnectionsTest, TooManyCallsInFlightEndTheConnectionAtOnce) {
  const auto conn = connect();
  for (std::size_t i = 0; i < kLimits.max_calls; ++i) connections_->call_started(conn.grpc);
  EXPECT_TRUE(open_now(conn.peer));
  connections_->call_started(conn.grpc);
  EXPECT_TRUE(ended(conn.peer));
  EXPECT_EQ(connections_->size(), 0U);
}

TEST_F(UnprivilegedConnectionsTest, ANewConnectionPastTheCapEndsTheLongestWithoutProgress) {
  const auto first = connect();
  clock_->advance(milliseconds(10));
  const auto second = connect();
  clock_->advance(milliseconds(10));
  const auto third = connect();
  // The first answered a refusal last, so the second is the stalest.
  connections_->call_started(first.grpc);
  connections_->call_ended(first.grpc);
  const auto fourth = connect();
  EXPECT_TRUE(ended(second.peer));
  for (const auto& c : {first, third, fourth}) EXPECT_TRUE(open_now(c.peer));
  EXPECT_EQ(connections_->size(), kLimits.max_connections);
}

// The relay passes bytes both ways until the peer has sent its budget; one
// byte more ends both sides.
TEST_F(UnprivilegedConnectionsTest, RelaysUntilThePeerHasSentItsBudget) {
  const auto conn = connect();
  const std::string answer = "refused";
  ASSERT_EQ(::write(conn.grpc, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  std::string got(answer.size(), '\0');
  ASSERT_EQ(::recv(conn.peer, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, answer);

  const std::string budget(kLimits.max_bytes_in, 'x');
  ASSERT_EQ(::write(conn.peer, budget.data(), budget.size()), static_cast<ssize_t>(budget.size()));
  std::string relayed(budget.size(), '\0');
  ASSERT_EQ(::recv(conn.grpc, relayed.data(), relayed.size(), MSG_WAITALL), static_cast<ssize_t>(budget.size()));
  EXPECT_TRUE(open_now(conn.peer));

  ASSERT_EQ(::write(conn.peer, "y", 1), 1);
  EXPECT_TRUE(ended(conn.peer));
  EXPECT_TRUE(ended(conn.grpc));
}

TEST_F(UnprivilegedConnectionsTest, EndAllEndsEveryConnection) {
  const auto a = connect();
  const auto b = connect();
  connections_->call_started(b.grpc);
  connections_->end_all();
  EXPECT_TRUE(ended(a.peer));
  EXPECT_TRUE(ended(b.peer));
  EXPECT_EQ(connections_->size(), 0U);
}

}  // namespace
}  // namespace ovra_vpn_client_agent::server
