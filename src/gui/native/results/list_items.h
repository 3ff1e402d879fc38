// The list items and the preferences record: ProfileInfo (listProfiles and a
// PollResult's profiles), ConnectionListItem (listConnections and a
// PollResult's connections) and PreferencesInfo (listPreferences and a
// PollResult's preferences). Built from the daemon's records on a runtime
// thread, made script objects on the host thread.
//
// Script forms, properties in this order:
//   ProfileInfo:        name, user, authType, available, credentialsFilePath, postureEnabled
//   ConnectionListItem: profileName, state, lastUpdatedAt (a number; left out when absent)
//   PreferencesInfo:    enableTelemetry, enableUserProfileManagement, maxConnections (uint32)
// Every other field of the daemon's records is dropped. Arrays keep the
// daemon's order and every element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <node_api.h>

#include "daemon_sdk/poll_state.h"
#include "pellux.pb.h"

namespace ovra_client_vpn_gui_native::results {

struct ProfileInfo {
  std::string name;
  std::string user;
  std::string auth_type;
  bool available = false;
  std::string credentials_file_path;
  bool posture_enabled = false;
};

struct ConnectionListItem {
  std::string profile_name;
  std::int32_t state = 0;
  std::optional<std::int64_t> last_updated_at;
};

struct PreferencesInfo {
  bool enable_telemetry = false;
  bool enable_user_profile_management = false;
  std::uint32_t max_connections = 0;
};

ProfileInfo profile_info(const zorv_pellux_client_daemon_sdk::ProfileListItem& profile);
std::vector<ProfileInfo> profile_infos(const std::vector<zorv_pellux_client_daemon_sdk::ProfileListItem>& profiles);
ConnectionListItem connection_list_item(const pellux::ConnectionStatus& status);
std::vector<ConnectionListItem> connection_list_items(const std::vector<pellux::ConnectionStatus>& statuses);
PreferencesInfo preferences_info(const pellux::Preferences& preferences);

// Each throws convert::ConversionError when a value cannot be made.
napi_value profile_info_to_script(napi_env env, const ProfileInfo& profile);
napi_value profile_infos_to_script(napi_env env, std::vector<ProfileInfo> profiles);
napi_value connection_list_item_to_script(napi_env env, const ConnectionListItem& item);
napi_value connection_list_items_to_script(napi_env env, std::vector<ConnectionListItem> items);
napi_value preferences_info_to_script(napi_env env, PreferencesInfo preferences);

}  // namespace ovra_client_vpn_gui_native::results
