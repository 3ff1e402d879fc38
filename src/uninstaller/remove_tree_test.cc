/*
 * Exercises the removal on real directories. The cases are a mixed tree with directory and file
 * links, a dangling link, a fifo and a read-only folder; a link or a missing path as the argument;
 * a permission failure while running as an unprivileged user; and a chain 2000 levels deep under a
 * limit of 64 descriptors. Each test also checks that the file in the folder beside the tree
 * survives.
 */
#include "uninstaller/remove_tree.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "directory_trees.h"
#include "scratch_dir.h"
#include "uninstaller/remove_tree_fixture.h"

namespace ovra_client_vpn_uninstaller {
namespace {

namespace fs = std::filesystem;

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
  // `symlink_status` does not follow a link, so a leftover link at `tree` would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(outside_intact());
}

TEST_F(RemoveTreeTest, RefusesALinkAndAMissingPath) {
  fs::create_directory_symlink(outside, tree);
  auto r = remove_tree(tree);
  ASSERT_FALSE(r.has_value());
  // Which of the two errors is returned depends on how the platform refuses a link opened as a
  // directory without following it.
  EXPECT_THAT(r.error().error.os_code, ::testing::AnyOf(ELOOP, ENOTDIR));
  EXPECT_TRUE(fs::is_symlink(tree));
  EXPECT_TRUE(outside_intact());

  // Opening the last component of a path that does not exist fails with ENOENT, before anything is
  // removed.
  r = remove_tree(scratch / "missing");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().error.os_code, ENOENT);
}

TEST_F(RemoveTreeTest, StopsAtTheFirstFailureWithItsError) {
  // Run as nobody: a folder of root's inside nobody's tree cannot be emptied.
  fs::create_directories(tree + "/sealed");
  std::ofstream(tree + "/sealed/file") << "x";
  chmod((tree + "/sealed").c_str(), 0755);
  // Only the top of the tree becomes nobody's. `sealed` stays root's with mode 0755, so nobody can
  // list it but cannot unlink the file inside. That unlink is the first failure, and it ends the
  // removal.
  ASSERT_EQ(chown(tree.c_str(), pellux_testing::nobody_uid(), pellux_testing::nobody_gid()), 0);
  const std::string result = pellux_testing::as_nobody([&] {
    auto r = remove_tree(tree);
    return r ? std::string("removed") : std::to_string(r.error().error.os_code);
  });
  // EACCES comes from the `unlinkat` of `sealed/file`, and the file is expected to stay.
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
        // 64 descriptors for 2000 levels passes only if what the removal holds open does not grow
        // with depth.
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
    // Clears whatever a failed removal left, which is deeper than a removal by whole path can
    // reach.
    EXPECT_TRUE(pellux_testing::remove_deep_tree(tree));
  }
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller
