// The log target of the add-on's own events.
#pragma once

#include <string_view>

#include "common/log/gui_native_target.h"

namespace ovra_client_vpn_gui_native {

inline constexpr std::string_view kLogTarget = zorv_pellux_common::logging::kGuiNativeTarget;

}  // namespace ovra_client_vpn_gui_native
