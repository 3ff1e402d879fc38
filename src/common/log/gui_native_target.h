// The log target of the GUI native module's events. Its own header in the
// lowest layer because two units write it: the add-on and the updater, whose
// auto-update steps run as the add-on's functions.
#pragma once

#include <string_view>

namespace zorv_pellux_common::logging {

inline constexpr std::string_view kGuiNativeTarget = "ovra_client_vpn_gui_native";

}  // namespace zorv_pellux_common::logging
