// The system's fixed locations, spelled in one place. Every result is computed
// anew at each call: nothing is cached, so a change of HOME shows at once.
#pragma once

#include <expected>
#include <string>

#include "common/base/io_error.h"

namespace zorv_pellux_common::paths {

inline constexpr std::string_view kAppName = "Ovra VPN Client";

// "OvraVPNClient": the application name without blanks; names our directories.
std::string app_name_no_spaces();

// /Applications/Ovra VPN Client: the install folder holding the application
// and the uninstaller.
std::string app_install_dir();

// <bundle>/Contents/Helpers, where the posture agent program lies.
std::string app_helpers_path();
// <bundle>/Contents/Resources.
std::string app_resources_path();
// <bundle>/Contents/Resources/app_version.
std::string version_file_path();
// <bundle>/Contents/Resources/THIRD-PARTY-LICENSES.txt.
std::string third_party_licenses_path();

// The daemon's Unix socket:
// /Library/Application Support/OvraVPNClient/runtime/com.ovra.vpn-client.daemon.sock
std::string daemon_address();

// <home>/.config/OvraVPNClient/logs. The home directory is HOME when set and
// not empty, else the user database entry of the real user id. Fails with
// "Failed to get home directory" (kind NotFound) when neither gives one.
[[nodiscard]] std::expected<std::string, IoError> user_log_path();

// <realpath(/var/tmp)>/com.ovra.vpn-client.<uid>.agent.lock, uid being the
// real user id. Fails with "Failed to canonicalize /var/tmp: <os error>",
// of the kind of that error.
[[nodiscard]] std::expected<std::string, IoError> agent_lock_path();

// The lower-level form of agent_lock_path, for tests: canonicalises `tmp_dir`.
[[nodiscard]] std::expected<std::string, IoError> agent_lock_path_in(const std::string& tmp_dir);

// The home directory as user_log_path finds it, or its error.
[[nodiscard]] std::expected<std::string, IoError> home_directory();

}  // namespace zorv_pellux_common::paths
