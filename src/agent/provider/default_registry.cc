/*
 * Builds the registry the agent serves with: one entry for each of the three provider values, each
 * constructed with its fixed source path. One real clock is shared by the registry and the
 * JumpCloud provider.
 */
#include "agent/provider/default_registry.h"

#include <memory>
#include <string>

#include "agent/provider/crowdstrike.h"
#include "agent/provider/jamf.h"
#include "agent/provider/jumpcloud.h"

namespace ovra_vpn_client_agent::provider {

ProviderRegistry default_registry(zorv_pellux_common::runtime::Runtime&) {
  // Keyed explicitly; the providers run on the process runtime, which is the
  // agent's runtime.
  auto clock = zorv_pellux_common::real_clock();
  // Only JumpCloud and the registry take the clock; the registry's clock is what bounds each
  // collection, which ends as ProviderTimeout at the limit.
  return ProviderRegistry(
      {
          {agent::PROVIDER_CROWDSTRIKE,
           std::make_shared<CrowdStrikeProvider>(std::string(CrowdStrikeProvider::kDataFilePath))},
          {agent::PROVIDER_JAMF, std::make_shared<JamfProvider>(std::string(JamfProvider::kHostPath))},
          {agent::PROVIDER_JUMPCLOUD,
           std::make_shared<JumpCloudProvider>(std::string(JumpCloudProvider::kHostPath), clock)},
      },
      clock);
}

}  // namespace ovra_vpn_client_agent::provider
