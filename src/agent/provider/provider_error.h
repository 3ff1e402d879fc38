// PROVISIONAL: stands in for the registry's interface until it lands.
#pragma once

#include <map>
#include <string>

#include "agent.pb.h"

namespace ovra_vpn_client_agent::provider {

using Details = std::map<std::string, std::string>;

struct ProviderError {
  agent::ProviderErrorCode code = agent::ProviderErrorUnknown;
  Details details;
};

}  // namespace ovra_vpn_client_agent::provider
