#include "updater/updater_config.h"

#include <optional>

#include <gtest/gtest.h>

#include "common/base/platform/system_platform_linux.h"

namespace zorv_pellux_client_updater {
namespace {

TEST(UpdaterConfigTest, RunningSystemDecidesThePlatform) {
  // This machine answers as the Linux platform layer does: 1 only on ARM 64.
  const auto config = UpdaterConfig::for_current_platform(std::nullopt, true);
  const zorv_pellux_common::platform::LinuxSystemPlatform linux_system;
  EXPECT_EQ(config.is_arm64, linux_system.sysctl_int32("hw.optional.arm64") == 1);
}

}  // namespace
}  // namespace zorv_pellux_client_updater
