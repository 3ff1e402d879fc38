// What the registry asks of each provider besides collect(): the provider
// value it serves and its time limit; and the fixed paths the agent gives them.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "agent/provider/crowdstrike.h"
#include "agent/provider/jamf.h"
#include "agent/provider/jumpcloud.h"

namespace ovra_vpn_client_agent::provider {
namespace {

// Every provider answers with its own provider value and time limit, and the fixed paths keep
// their expected values.
TEST(ProvidersTest, ProviderValuesLimitsAndPaths) {
  // One row per provider: the provider object built on its fixed path, the provider value it must
  // report, and its time limit.
  const struct {
    std::shared_ptr<const PostureProvider> provider;
    agent::Provider serves;
    std::chrono::milliseconds limit;
  } cases[] = {
      {std::make_shared<CrowdStrikeProvider>(std::string(CrowdStrikeProvider::kDataFilePath)),
       agent::PROVIDER_CROWDSTRIKE, std::chrono::seconds(2)},
      {std::make_shared<JamfProvider>(std::string(JamfProvider::kHostPath)), agent::PROVIDER_JAMF,
       std::chrono::seconds(10)},
      {std::make_shared<JumpCloudProvider>(std::string(JumpCloudProvider::kHostPath), zorv_pellux_common::real_clock()), agent::PROVIDER_JUMPCLOUD,
       std::chrono::seconds(15)},
  };
  // The streamed provider value identifies the failing row when a limit differs.
  for (const auto& c : cases) {
    EXPECT_EQ(c.provider->provider_type(), c.serves);
    EXPECT_EQ(c.provider->timeout(), c.limit) << c.serves;
  }
  // The fixed paths are checked as literal text, so any change to a path must also be made here.
  EXPECT_EQ(CrowdStrikeProvider::kDataFilePath,
            "/Library/Application Support/CrowdStrike/ZeroTrustAssessment/data.zta");
  EXPECT_EQ(JamfProvider::kHostPath,
            "/Applications/Jamf Trust.app/Contents/MacOS/native-host.app/Contents/MacOS/native-host");
  EXPECT_EQ(JumpCloudProvider::kHostPath, "/opt/jc_user_ro/JumpCloudGo-Chrome");
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
