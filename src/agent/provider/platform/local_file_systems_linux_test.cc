#include "agent/provider/platform/local_file_systems.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "scratch_dir.h"
#include "small_disk.h"
#include "stuck_file_system.h"

namespace ovra_vpn_client_agent::provider::platform {
namespace {

using pellux_testing::ScratchDir;
using pellux_testing::SmallDisk;

constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

void learn_from(const LocalFileSystems& local, const std::string& path) {
  const auto since = local.generation();
  const int fd = ::open(path.c_str(), kFlags);
  ASSERT_GE(fd, 0) << path;
  local.learn(fd, since);
  ::close(fd);
}

// What was learned of a file system holds until the mount table changes:
// after an unmount, its device number may go to a file system of any kind.
// A FUSE file system is never learned.
TEST(SandboxedLocalFileSystemsTest, LearnsLocalFileSystemsUntilTheMountTableChanges) {
  if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "mounts file systems: runs inside tests/sandbox/run only";
  ScratchDir dir("local-fs");
  SmallDisk disk(dir / "disk", "1m");
  ASSERT_EQ(disk.error(), "");
  const std::string file = disk.path() + "/data";
  std::ofstream(file) << "eyJ";

  const auto made = make_local_file_systems();
  const LocalFileSystems& local = *made;
  EXPECT_FALSE(local.open_quickly(file, kFlags));
  learn_from(local, file);
  EXPECT_TRUE(local.open_quickly(file, kFlags));
  EXPECT_FALSE(local.open_quickly(disk.path(), kFlags)) << "only regular files";

  { SmallDisk elsewhere(dir / "elsewhere", "1m"); }
  EXPECT_FALSE(local.open_quickly(file, kFlags));
  learn_from(local, file);
  EXPECT_TRUE(local.open_quickly(file, kFlags));

  // Learned while the table changed: not taken.
  const auto since = local.generation();
  { SmallDisk elsewhere(dir / "elsewhere", "1m"); }
  const int fd = ::open(file.c_str(), kFlags);
  ASSERT_GE(fd, 0);
  local.learn(fd, since);
  ::close(fd);
  EXPECT_FALSE(local.open_quickly(file, kFlags));

  pellux_testing::StuckFileSystem stuck(dir / "share", "data");
  ASSERT_EQ(stuck.error(), "");
  learn_from(local, stuck.file());
  EXPECT_FALSE(local.open_quickly(stuck.file(), kFlags));
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider::platform
