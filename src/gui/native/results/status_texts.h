// The user-facing texts of a daemon connection status, shared by every
// result object that carries a status: the formatted error message (only when
// the status has an error code) and one formatted text per warning.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pellux.pb.h"

namespace ovra_client_vpn_gui_native::results {

// format_error_message of the status's error code with its error details;
// absent without an error code, whatever the details hold.
std::optional<std::string> error_message_of(const pellux::ConnectionStatus& status);

// One text per warning, in the daemon's order, each with its own details.
std::vector<std::string> warning_texts_of(const pellux::ConnectionStatus& status);

}  // namespace ovra_client_vpn_gui_native::results
