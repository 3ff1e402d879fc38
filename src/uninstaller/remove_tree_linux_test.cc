/*
 * Checks that a removal stops at a directory mounted inside the tree, for a tmpfs and for a bind
 * mount of a folder on the same file system. Each case builds `tree/a/b/mounted` with a file
 * beside `b`, mounts there, and runs the removal. It expects EXDEV naming the mount point, the
 * mounted content still present and the outside folder untouched. The mount is detached before any
 * assertion, so a failing case leaves no mount behind, and the tree is cleared for the next case.
 */
#include "uninstaller/remove_tree.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "uninstaller/remove_tree_fixture.h"

namespace ovra_client_vpn_uninstaller {
namespace {

namespace fs = std::filesystem;

// Mounting needs the sandbox's mount namespace of its own.
class SandboxedRemoveTreeTest : public RemoveTreeTest {
 protected:
  void SetUp() override {
    if (!pellux_testing::in_sandbox()) GTEST_SKIP() << "runs inside tests/sandbox/run";
  }
};

TEST_F(SandboxedRemoveTreeTest, MountPointsInsideAreNotEntered) {
  struct Case {
    std::string name;
    std::function<int(const std::string& at)> mount_at;
    std::string kept;  // a file of the mounted file system
  };
  const Case cases[] = {
      {"another file system",
       [](const std::string& at) {
         // The file is written after the mount, so it lands in the tmpfs rather than in the
         // directory beneath it.
         const int rc = ::mount("pellux-remove-tree", at.c_str(), "tmpfs", 0, nullptr);
         std::ofstream(at + "/mounted-file") << "x";
         return rc;
       },
       "mounted-file"},
      // A folder of the same file system, bound in: the same device, but
      // another mount.
      {"a bind mount of the same file system",
       [&](const std::string& at) { return ::mount(outside.c_str(), at.c_str(), nullptr, MS_BIND, nullptr); },
       "deep/keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mount_point = tree + "/a/b/mounted";
    fs::create_directories(mount_point);
    std::ofstream(tree + "/a/beside") << "x";
    ASSERT_EQ(c.mount_at(mount_point), 0) << std::strerror(errno);

    // The sweep of `a` unlinks `beside` and queues `b`. The sweep of `b` queues `mounted`. Opening
    // `mounted` then meets another mount, before anything in it is touched.
    auto r = remove_tree(tree);
    const std::string kept = mount_point + "/" + c.kept;
    // Checked before the unmount, because once detached the path shows the empty directory that
    // was mounted over.
    const bool mounted_intact = fs::exists(kept);
    ::umount2(mount_point.c_str(), MNT_DETACH);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error.os_code, EXDEV);
    // The path is rebuilt from the root path plus each level's name below the root: `tree` + "/a"
    // + "/b" + "/mounted".
    EXPECT_EQ(r.error().mount_point, mount_point);
    EXPECT_EQ(to_string(r.error()),
              mount_point + " is a mount point of another file system; nothing in it was removed");
    EXPECT_TRUE(mounted_intact);
    EXPECT_TRUE(outside_intact());
    // `tree`, `a`, `b` and the empty `mounted` remain after the stop. Clearing them lets the next
    // case create the same layout afresh.
    fs::remove_all(tree);
  }
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller
