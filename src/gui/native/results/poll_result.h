// PollResult: what pollDaemonState resolves with, built from the daemon
// client's PollStateResult on a runtime thread (messages formatted there)
// and made a script object on the host thread.
//
// Script form, properties in this order:
//   PollResult:              hasChanged, connections (ConnectionListItem[]),
//                            profiles (ProfileInfo[]), preferences (PreferencesInfo),
//                            profileConnections (ProfileConnectionItem[])
//   ProfileConnectionItem:   profileName, connection (left out when the daemon gave none)
//   ProfileConnectionStatus: state, lastUpdatedAt (number), errorMessage (only with an
//                            error code), samlUrl, loginBanner, warnings
// Every list keeps the daemon's order and every element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <node_api.h>

#include "daemon_sdk/poll_state.h"
#include "gui/native/results/list_items.h"

namespace ovra_client_vpn_gui_native::results {

struct ProfileConnectionStatus {
  std::int32_t state = 0;
  std::optional<std::int64_t> last_updated_at;
  std::optional<std::string> error_message;
  std::optional<std::string> saml_url;
  std::optional<std::string> login_banner;
  std::vector<std::string> warnings;
};

struct ProfileConnectionItem {
  std::string profile_name;
  std::optional<ProfileConnectionStatus> connection;
};

struct PollResult {
  bool has_changed = true;
  std::vector<ConnectionListItem> connections;
  std::vector<ProfileInfo> profiles;
  PreferencesInfo preferences;
  std::vector<ProfileConnectionItem> profile_connections;
};

ProfileConnectionItem profile_connection_item(const pellux::ProfileConnection& connection);
PollResult poll_result(const zorv_pellux_client_daemon_sdk::PollStateResult& state);

// Throws convert::ConversionError when a value cannot be made.
napi_value poll_result_to_script(napi_env env, PollResult result);

}  // namespace ovra_client_vpn_gui_native::results
