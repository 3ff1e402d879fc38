// The names that log lines and metric fields show for the agent contract's
// enumerations. A value outside the enumeration shows as its decimal number.
#pragma once

#include <cstdint>
#include <string>

namespace zorv_pellux_client_agent_contract {

// "Unspecified", "Crowdstrike", "Jamf", "Jumpcloud".
std::string provider_display_name(std::int32_t provider);

// "ProviderErrorNone", "ProviderTimeout", ... "ProviderErrorUnknown".
std::string provider_error_code_display_name(std::int32_t code);

}  // namespace zorv_pellux_client_agent_contract
