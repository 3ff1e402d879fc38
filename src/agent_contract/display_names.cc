/*
 * Maps the contract's provider and error-code numbers to names by indexing fixed tables. A
 * negative or too-large value falls back to its decimal text, so 7 gives "7".
 */
#include "agent_contract/display_names.h"

#include <array>
#include <string_view>

namespace zorv_pellux_client_agent_contract {
namespace {

// Each index equals the enum value, so a new enum value needs its name appended and the array size
// raised.
constexpr std::array<std::string_view, 4> kProviders = {"Unspecified", "Crowdstrike", "Jamf", "Jumpcloud"};
constexpr std::array<std::string_view, 6> kErrorCodes = {
    "ProviderErrorNone",        "ProviderTimeout",         "ProviderUnavailable",
    "ProviderPermissionDenied", "ProviderInvalidResponse", "ProviderErrorUnknown"};

template <std::size_t N>
std::string lookup(const std::array<std::string_view, N>& names, std::int32_t value) {
  if (value >= 0 && static_cast<std::size_t>(value) < N) return std::string(names[value]);
  return std::to_string(value);
}

}  // namespace

std::string provider_display_name(std::int32_t provider) { return lookup(kProviders, provider); }

std::string provider_error_code_display_name(std::int32_t code) { return lookup(kErrorCodes, code); }

}  // namespace zorv_pellux_client_agent_contract
