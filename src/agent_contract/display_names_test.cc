/*
 * Checks the display names against the generated protobuf enum values, including the out-of-range
 * fallbacks, and pins the wire form of CollectPostureRequest and ProviderResult.
 */
#include "agent_contract/display_names.h"

#include <gtest/gtest.h>

#include "agent.pb.h"

namespace zorv_pellux_client_agent_contract {
namespace {

TEST(AgentContractTest, DisplayNames) {
  EXPECT_EQ(provider_display_name(agent::PROVIDER_UNSPECIFIED), "Unspecified");
  EXPECT_EQ(provider_display_name(agent::PROVIDER_CROWDSTRIKE), "Crowdstrike");
  EXPECT_EQ(provider_display_name(agent::PROVIDER_JAMF), "Jamf");
  EXPECT_EQ(provider_display_name(agent::PROVIDER_JUMPCLOUD), "Jumpcloud");
  // 7, -1 and error code 6 lie outside the tables and must come back as plain numbers.
  EXPECT_EQ(provider_display_name(7), "7");
  EXPECT_EQ(provider_display_name(-1), "-1");
  EXPECT_EQ(provider_error_code_display_name(agent::ProviderTimeout), "ProviderTimeout");
  EXPECT_EQ(provider_error_code_display_name(agent::ProviderErrorUnknown), "ProviderErrorUnknown");
  EXPECT_EQ(provider_error_code_display_name(6), "6");
}

TEST(AgentContractTest, WireForms) {
  // Packed and unpacked provider lists decode alike; unknown values survive.
  agent::CollectPostureRequest packed, unpacked, seven;
  // Each string is built with an explicit length, so the listed bytes alone, not a terminating
  // NUL, form the message.
  ASSERT_TRUE(packed.ParseFromString(std::string("\x0a\x01\x01", 3)));
  ASSERT_TRUE(unpacked.ParseFromString(std::string("\x08\x01", 2)));
  ASSERT_TRUE(seven.ParseFromString(std::string("\x08\x07", 2)));
  ASSERT_EQ(packed.providers_size(), 1);
  EXPECT_EQ(packed.providers(0), unpacked.providers(0));
  EXPECT_EQ(seven.providers(0), 7);

  agent::ProviderResult timeout;
  timeout.set_provider(agent::PROVIDER_JAMF);
  timeout.set_error_code(agent::ProviderTimeout);
  (*timeout.mutable_details())["timeout_ms"] = "5";
  // Comparing exact bytes pins the field numbers and the map entry's encoding, so a .proto change
  // that alters them fails here.
  EXPECT_EQ(timeout.SerializeAsString(),
            std::string("\x08\x02\x18\x01\x22\x0f\x0a\x0atimeout_ms\x12\x01" "5", 21));
}

}  // namespace
}  // namespace zorv_pellux_client_agent_contract
