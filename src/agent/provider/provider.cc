/*
 * Formats a ProviderError as text for tests and logs: the code's display name, then its details as
 * key-value pairs in braces.
 */
#include "agent/provider/provider.h"

#include "agent_contract/display_names.h"

namespace ovra_vpn_client_agent::provider {

std::string debug_string(const ProviderError& error) {
  std::string out = zorv_pellux_client_agent_contract::provider_error_code_display_name(error.code);
  out += " {";
  // Puts a separator before every pair except the first, so empty details give "Code {}".
  bool first = true;
  for (const auto& [key, value] : error.details) {
    out += first ? "" : ", ";
    out += key + ": " + value;
    first = false;
  }
  out += "}";
  return out;
}

std::ostream& operator<<(std::ostream& os, const ProviderError& error) { return os << debug_string(error); }

}  // namespace ovra_vpn_client_agent::provider
