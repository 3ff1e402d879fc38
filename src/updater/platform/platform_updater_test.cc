/*
 * Checks the exact display text that to_string gives for each error kind, including that
 * StartFailed appends its text after a colon.
 */
#include "updater/platform/platform_updater.h"

#include <gtest/gtest.h>

namespace zorv_pellux_client_updater::platform {
namespace {

TEST(PlatformUpdaterErrorTest, DisplayTexts) {
  EXPECT_EQ(to_string(PlatformUpdaterError::Unavailable()), "native updater framework unavailable on this build/platform");
  EXPECT_EQ(to_string(PlatformUpdaterError::StartFailed("x")), "native updater failed to start: x");
}

}  // namespace
}  // namespace zorv_pellux_client_updater::platform
