#pragma once

// The scratch folder the removal tests share: a tree to remove, and a folder
// beside it whose file must survive every removal.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace ovra_client_vpn_uninstaller {

class RemoveTreeTest : public ::testing::Test {
 protected:
  RemoveTreeTest() {
    std::filesystem::create_directories(outside + "/deep");
    std::ofstream(outside + "/deep/keep") << "keep";
  }
  bool outside_intact() const { return std::filesystem::exists(outside + "/deep/keep"); }

  pellux_testing::ScratchDir scratch{"pellux-remove-tree"};
  const std::string outside = scratch / "outside";
  const std::string tree = scratch / "tree";
};

}  // namespace ovra_client_vpn_uninstaller
