#include "common/base/fd_io.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/base/unique_fd.h"

namespace zorv_pellux_common {
namespace {

// Makes every later write(2) of this process to `fd` return 0 without
// writing, as a device that takes nothing would. For a child process only:
// it cannot be taken back.
bool writes_take_nothing(int fd) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // the call "returns" 0
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A write that takes nothing ends write_all with an error whose text says so.
TEST(FdIoLinuxTest, AWriteThatTakesNothingFailsWithATextThatSaysSo) {
  const std::string seen = pellux_testing::in_child(
      [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe");
        const UniqueFd read_end(fds[0]);
        const UniqueFd write_end(fds[1]);
        if (!writes_take_nothing(write_end.get())) return std::string("no filter");
        const auto written = write_all(write_end.get(), "line\n");
        if (written) return std::string("written");
        return to_string(written.error()) + " | " + debug_string(written.error());
      },
      /*drop=*/false);
  EXPECT_EQ(seen, "failed to write whole buffer | Custom { kind: WriteZero, error: \"failed to write whole buffer\" }");
}

}  // namespace
}  // namespace zorv_pellux_common
