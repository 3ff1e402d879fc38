#include "uninstaller/remove_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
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
  EXPECT_THAT(r.error(), ::testing::AnyOf(ELOOP, ENOTDIR));
  EXPECT_TRUE(fs::is_symlink(tree));
  EXPECT_TRUE(outside_intact());

  r = remove_tree(scratch / "missing");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ENOENT);
}

TEST_F(RemoveTreeTest, StopsAtTheFirstFailureWithItsError) {
  // Run as nobody: a folder of root's inside nobody's tree cannot be emptied.
  fs::create_directories(tree + "/sealed");
  std::ofstream(tree + "/sealed/file") << "x";
  chmod((tree + "/sealed").c_str(), 0755);
  ASSERT_EQ(chown(tree.c_str(), pellux_testing::nobody_uid(), pellux_testing::nobody_gid()), 0);
  const std::string result = pellux_testing::as_nobody([&] {
    auto r = remove_tree(tree);
    return r ? std::string("removed") : std::to_string(r.error());
  });
  EXPECT_EQ(result, std::to_string(EACCES));
  EXPECT_TRUE(fs::exists(tree + "/sealed/file"));
}

}  // namespace
}  // namespace ovra_client_vpn_uninstaller
