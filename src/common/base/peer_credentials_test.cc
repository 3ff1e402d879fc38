#include "common/base/peer_credentials.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace zorv_pellux_common {
namespace {

// Each case reads the peer of one descriptor: this process at the other end
// of a socket pair, or the system error of what is no connected socket.
TEST(PeerCredentialsTest, IdentityOfThePeerOrTheErrorNumber) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  struct Case {
    const char* name;
    int fd;
    int error;  // 0: this process is the peer
  };
  const Case cases[] = {
      {"socket pair", pair[0], 0},
      {"no descriptor", -1, EBADF},
      {"a pipe", pipe_ends[0], ENOTSOCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto peer = read_peer_credentials(c.fd);
    if (c.error != 0) {
      ASSERT_FALSE(peer.has_value());
      EXPECT_EQ(peer.error().os_code, c.error);
      continue;
    }
    ASSERT_TRUE(peer.has_value()) << peer.error();
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->gid, ::getegid());
    EXPECT_EQ(peer->pid, ::getpid());
  }
  for (const int fd : {pair[0], pair[1], pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

}  // namespace
}  // namespace zorv_pellux_common
