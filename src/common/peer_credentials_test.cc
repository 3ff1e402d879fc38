/*
 * Checks read_peer_credentials on a connected Unix socket pair, whose both ends belong to this
 * process, so the returned uid, gid and pid must be its own. It also checks that descriptors which
 * are not sockets fail with the matching errno value.
 */
#include "common/peer_credentials.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace zorv_pellux_common {
namespace {

TEST(PeerCredentialsTest, ReadsTheIdentityOfTheConnectedProcess) {
  int pair[2];
  // Both ends of the pair are in this process, so the peer identity is the test process itself.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const auto peer = read_peer_credentials(pair[0]);
  ::close(pair[0]);
  ::close(pair[1]);
  ASSERT_TRUE(peer.has_value()) << peer.error();
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->gid, ::getegid());
  EXPECT_EQ(peer->pid, ::getpid());
}

TEST(PeerCredentialsTest, WhatIsNoSocketGivesTheErrorNumber) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  struct Case {
    const char* name;
    int fd;
    int error;
  };
  const Case cases[] = {
      {"no descriptor", -1, EBADF},
      {"a pipe", pipe_ends[0], ENOTSOCK},
  };
  for (const auto& c : cases) {
    const auto peer = read_peer_credentials(c.fd);
    ASSERT_FALSE(peer.has_value()) << c.name;
    EXPECT_EQ(peer.error(), c.error) << c.name;
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace zorv_pellux_common
