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
#include "eventually.h"
#include "fake_clock.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace rt = zorv_pellux_common::runtime;
using pellux_testing::eventually;
using pellux_testing::FakeClock;
using std::chrono::milliseconds;

constexpr RefusedConnectionLimits kLimits{
    .idle_limit = milliseconds(2000),
    .linger = milliseconds(100),
    .lifetime = milliseconds(10000),
    .max_calls = 4,
    .max_connections = 3,
    .max_bytes_in = 1024,
    .admission_interval = milliseconds(10),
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

  // gRPC's descriptor is -1 when the connection was closed at once.
  Connection try_connect() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Connection c{pair[0], connections_->add(pair[1])};
    // The test reads it as gRPC would, but waiting.
    if (c.grpc >= 0) ::fcntl(c.grpc, F_SETFL, ::fcntl(c.grpc, F_GETFL) & ~O_NONBLOCK);
    opened_.push_back(c);
    return c;
  }

  Connection connect() {
    const auto c = try_connect();
    EXPECT_GE(c.grpc, 0);
    return c;
  }

  // Closes gRPC's end, as gRPC does once it has seen the connection end.
  void close_grpc_end(const Connection& c) {
    for (auto& o : opened_) {
      if (o.grpc == c.grpc) o.grpc = -1;
    }
    ::close(c.grpc);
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
    // gRPC's end is told, and the connection counts until gRPC has closed it.
    EXPECT_TRUE(ended(conn.grpc));
    EXPECT_EQ(connections_->size(), 1U);
    close_grpc_end(conn);
    EXPECT_TRUE(eventually([&] { return connections_->size() == 0; }));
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
  EXPECT_TRUE(ended(conn.grpc));
}

// Ended connections count until gRPC has closed its end: a peer that
// reconnects faster than gRPC tears connections down gets no more of them,
// nor more than the cap within the cap's number of admission intervals.
TEST_F(UnprivilegedConnectionsTest, ANewConnectionPastTheCapIsClosedAtOnce) {
  const auto first = connect();
  const auto second = connect();
  const auto third = connect();
  const auto refused = try_connect();
  EXPECT_EQ(refused.grpc, -1);
  EXPECT_TRUE(ended(refused.peer));
  for (const auto& c : {first, second, third}) EXPECT_TRUE(open_now(c.peer));

  // The first peer leaves; until gRPC closes its end, nothing new gets in.
  ::shutdown(first.peer, SHUT_WR);
  EXPECT_TRUE(ended(first.grpc));
  EXPECT_EQ(try_connect().grpc, -1);
  // What gRPC still writes is taken (and dropped) meanwhile.
  const std::string late(64 * 1024, 'r');
  EXPECT_EQ(::write(first.grpc, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  EXPECT_EQ(connections_->size(), kLimits.max_connections);

  close_grpc_end(first);
  ASSERT_TRUE(eventually([&] { return connections_->size() < kLimits.max_connections; }));
  // Three were let in at this instant: the next waits for an interval.
  EXPECT_EQ(try_connect().grpc, -1);
  clock_->advance(kLimits.admission_interval);
  const auto fourth = connect();
  EXPECT_TRUE(open_now(fourth.peer));
  for (const auto& c : {second, third}) EXPECT_TRUE(open_now(c.peer));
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
  for (const auto& c : {a, b}) {
    EXPECT_TRUE(ended(c.peer));
    EXPECT_TRUE(ended(c.grpc));
  }
  EXPECT_EQ(connections_->size(), 2U);
  close_grpc_end(a);
  close_grpc_end(b);
  EXPECT_TRUE(eventually([&] { return connections_->size() == 0; }));
}

}  // namespace
}  // namespace ovra_vpn_client_agent::server
