// The log target of the add-on's own events.
#pragma once

#include <string_view>

namespace ovra_client_vpn_gui_native {

inline constexpr std::string_view kLogTarget = "ovra_client_vpn_gui_native";

}  // namespace ovra_client_vpn_gui_native
