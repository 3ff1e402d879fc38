#include "daemon_sdk/transport_internal.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "daemon_sdk/transport.h"
#include "fake_clock.h"

namespace zorv_pellux_client_daemon_sdk::transport::internal {
namespace {

using namespace std::chrono_literals;
using zorv_pellux_common::IoError;
using zorv_pellux_common::UniqueFd;

// A peer that sent part of a frame header and then stalls times out at the
// limit on the clock it was given: the pauses between looks are waits on
// that clock too, so under virtual time the limit comes at once, exactly.
TEST(ServerPrefaceTest, APeerStalledMidHeaderTimesOutOnTheGivenClock) {
  struct Case {
    const char* name;
    std::string sent;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {"one byte", std::string(1, '\0'), 100ms},
      {"eight bytes of a SETTINGS header", std::string("\0\0\x06\x04\0\0\0\0", 8), 100ms},
      {"a limit that is no whole number of pauses", std::string("\0\0\x06\x04", 4), 10'003ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
    UniqueFd ours(fds[0]);
    const UniqueFd peer(fds[1]);
    ASSERT_EQ(::send(peer.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));

    pellux_testing::FakeClock clock;
    asio::io_context context;
    std::optional<std::expected<void, IoError>> outcome;
    asio::co_spawn(context, await_server_preface(ours, c.limit, clock),
                   [&](std::exception_ptr failed, std::expected<void, IoError> result) {
                     if (!failed) outcome = result;
                   });
    // A hang guard in real time, not a timing assumption: a pause on any
    // other clock leaves the virtual deadline unreached for ever.
    context.run_for(20s);
    ASSERT_TRUE(outcome.has_value()) << "no answer after 20 s of real time";
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().os_code, ETIMEDOUT);
    EXPECT_EQ(clock.elapsed(), c.limit) << "the last pause ends at the deadline";

    // The socket is handed back with the peer's bytes unread.
    ASSERT_TRUE(ours);
    std::string left(c.sent.size() + 1, 'x');
    EXPECT_EQ(::recv(ours.get(), left.data(), left.size(), MSG_DONTWAIT), static_cast<ssize_t>(c.sent.size()));
  }
}

// A completion thread that cannot start (the user's thread limit reached)
// fails the call that needed it and leaves nothing behind: the queue made for
// it goes too, so the calls that try again do not pile queues up. Each queue
// holds gRPC initialised while it lives, which shows one kept.
TEST(CompletionQueueTest, AQueueWhoseThreadCannotStartIsNotKept) {
  pellux_testing::in_fresh_process([] {
    grpc_init();  // gRPC's own threads start now, before the limit
    const rlimit none{0, 0};
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setgid(pellux_testing::nobody_gid()), 0);
    ASSERT_EQ(::setuid(pellux_testing::nobody_uid()), 0);  // root is above the limit
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
    for (int call = 0; call < 3; ++call) {
      EXPECT_THROW(completion_queue(), std::system_error) << call;
    }
    grpc_shutdown();
    EXPECT_FALSE(grpc_is_initialized()) << "a queue whose thread never started is still there";
  });
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk::transport::internal
