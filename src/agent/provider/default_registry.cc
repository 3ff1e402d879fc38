#include "agent/provider/default_registry.h"

namespace ovra_vpn_client_agent::provider {

ProviderRegistry default_registry(zorv_pellux_common::runtime::Runtime&) {
  // The CrowdStrike, Jamf and JumpCloud providers register here; until then
  // every provider value answers "no_implementation_registered".
  return ProviderRegistry({});
}

}  // namespace ovra_vpn_client_agent::provider
