#include "uninstaller/remove_tree.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "directory_trees.h"
#include "sandbox.h"
#include "scratch_dir.h"

namespace ovra_client_vpn_uninstaller {
namespace {

namespace fs = std::filesystem;
using pellux_testing::ScratchDir;

class RemoveTreeTest : public ::testing::Test {
 protected:
  RemoveTreeTest() {
    fs::create_directories(outside + "/deep");
    std::ofstream(outside + "/deep/keep") << "keep";
  }
  bool outside_intact() const { return fs::exists(outside + "/deep/keep"); }

  ScratchDir scratch{"pellux-remove-tree"};
  const std::string outside = scratch / "outside";
  const std::string tree = scratch / "tree";
};

TEST_F(RemoveTreeTest, RemovesEverythingAndLinksAsLinks) {
  fs::create_directories(tree + "/a/b/c");
  std::ofstream(tree + "/a/b/c/file") << "x";
  std::ofstream(tree + "/top") << "x";
  fs::create_directory_symlink(outside, tree + "/a/to-dir");
  fs::create_symlink(outside + "/deep/keep", tree + "/a/b/to-file");
  fs::create_symlink(scratch / "nowhere", tree + "/dangling");
  ASSERT_EQ(mkfifo((tree + "/a/fifo").c_str(), 0600), 0);
  chmod((tree + "/a/b").c_str(), 0500);  // root removes regardless; the mode is not touched

  ASSERT_TRUE(remove_tree(tree).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(outside_intact());
}

TEST_F(RemoveTreeTest, RefusesALinkAndAMissingPath) {
  fs::create_directory_symlink(outside, tree);
  auto r = remove_tree(tree);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().error.os_code, ::testing::AnyOf(ELOOP, ENOTDIR));
  EXPECT_TRUE(fs::is_symlink(tree));
  EXPECT_TRUE(outside_intact());

  r = remove_tree(scratch / "missing");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().error.os_code, ENOENT);
}

TEST_F(RemoveTreeTest, StopsAtTheFirstFailureWithItsError) {
  // Run as nobody: a folder of root's inside nobody's tree cannot be emptied.
  fs::create_directories(tree + "/sealed");
  std::ofstream(tree + "/sealed/file") << "x";
  chmod((tree + "/sealed").c_str(), 0755);
  ASSERT_EQ(chown(tree.c_str(), pellux_testing::nobody_uid(), pellux_testing::nobody_gid()), 0);
  const std::string result = pellux_testing::as_nobody([&] {
    auto r = remove_tree(tree);
    return r ? std::string("removed") : std::to_string(r.error().error.os_code);
  });
  EXPECT_EQ(result, std::to_string(EACCES));
  EXPECT_TRUE(fs::exists(tree + "/sealed/file"));
}

TEST_F(RemoveTreeTest, DepthDoesNotCostDescriptors) {
  // Made and checked through descriptors: the path is longer than any path
  // the system takes whole.
  constexpr int kLevels = 2000;
  fs::create_directory(tree);
  ASSERT_TRUE(pellux_testing::make_nested_directories(tree, kLevels, /*with_files=*/true));

  const std::string result = pellux_testing::in_child(
      [&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("cannot limit descriptors");
        auto r = remove_tree(tree);
        return r ? std::string("removed") : to_string(r.error());
      },
      /*drop=*/false);
  EXPECT_EQ(result, "removed");
  EXPECT_FALSE(fs::exists(tree));
  // What a failed removal left is too deep for the scratch folder's own clean-up.
  if (fs::exists(tree)) {
    EXPECT_TRUE(pellux_testing::remove_deep_tree(tree));
  }
}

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

    auto r = remove_tree(tree);
    const std::string kept = mount_point + "/" + c.kept;
    const bool mounted_intact = fs::exists(kept);
    ::umount2(mount_point.c_str(), MNT_DETACH);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error.os_code, EXDEV);
    EXPECT_EQ(r.error().mount_point, mount_point);
    EXPECT_EQ(to_string(r.error()),
              mount_point + " is a mount point of another file system; nothing in it was removed");
    EXPECT_TRUE(mounted_intact);
    EXPECT_TRUE(outside_intact());
    fs::remove_all(tree);
  }
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller
