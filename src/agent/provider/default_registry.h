// The registry the agent serves with: which provider implementation answers
// for each provider value, and the source path each one is given.
#pragma once

#include "agent/provider/registry.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent::provider {

// Built once at the start of the service; `runtime` outlives it.
ProviderRegistry default_registry(zorv_pellux_common::runtime::Runtime& runtime);

}  // namespace ovra_vpn_client_agent::provider
