/*
 * Copies the daemon's profile, connection and preference records into plain structs, then turns
 * those structs into script objects. The vector forms reserve once and map every element in order,
 * keeping duplicates. The array forms pass each element to its single-item converter through
 * convert::array_value. Only the fields the structs name survive the copy.
 */
#include "gui/native/results/list_items.h"

#include <span>

#include "gui/native/convert/values.h"

namespace ovra_client_vpn_gui_native::results {

namespace sdk = zorv_pellux_client_daemon_sdk;

ProfileInfo profile_info(const sdk::ProfileListItem& profile) {
  // Positional initialisation: the values must follow ProfileInfo's field order. Reordering two
  // string members of the struct would silently swap their values here. profile_name lands in
  // name.
  return ProfileInfo{profile.profile_name,          profile.user,           profile.auth_type, profile.available,
                     profile.credentials_file_path, profile.posture_enabled};
}

std::vector<ProfileInfo> profile_infos(const std::vector<sdk::ProfileListItem>& profiles) {
  std::vector<ProfileInfo> out;
  out.reserve(profiles.size());
  for (const auto& p : profiles) out.push_back(profile_info(p));
  return out;
}

ConnectionListItem connection_list_item(const pellux::ConnectionStatus& status) {
  // Starts with no timestamp and sets it only when present, so an absent value is left out of the
  // script object instead of becoming 0.
  ConnectionListItem item{status.profile_name(), status.state(), std::nullopt};
  if (status.has_last_updated_at()) item.last_updated_at = status.last_updated_at();
  return item;
}

std::vector<ConnectionListItem> connection_list_items(const std::vector<pellux::ConnectionStatus>& statuses) {
  std::vector<ConnectionListItem> out;
  out.reserve(statuses.size());
  for (const auto& s : statuses) out.push_back(connection_list_item(s));
  return out;
}

PreferencesInfo preferences_info(const pellux::Preferences& preferences) {
  // Also positional, in PreferencesInfo's field order.
  return PreferencesInfo{preferences.enable_telemetry(), preferences.enable_user_profile_management(),
                         preferences.max_connections()};
}

napi_value profile_info_to_script(napi_env env, const ProfileInfo& profile) {
  convert::ObjectBuilder object(env, "ProfileInfo");
  object.text("name", profile.name)
      .text("user", profile.user)
      .text("authType", profile.auth_type)
      .boolean("available", profile.available)
      .text("credentialsFilePath", profile.credentials_file_path)
      .boolean("postureEnabled", profile.posture_enabled);
  return object.value();
}

napi_value profile_infos_to_script(napi_env env, std::vector<ProfileInfo> profiles) {
  // The span views the by-value vector, which lives until array_value returns.
  return convert::array_value(env, std::span<const ProfileInfo>(profiles), &profile_info_to_script,
                              "the array of ProfileInfo");
}

napi_value connection_list_item_to_script(napi_env env, const ConnectionListItem& item) {
  convert::ObjectBuilder object(env, "ConnectionListItem");
  object.text("profileName", item.profile_name)
      .int32("state", item.state)
      .optional_int64("lastUpdatedAt", item.last_updated_at);
  return object.value();
}

napi_value connection_list_items_to_script(napi_env env, std::vector<ConnectionListItem> items) {
  return convert::array_value(env, std::span<const ConnectionListItem>(items), &connection_list_item_to_script,
                              "the array of ConnectionListItem");
}

napi_value preferences_info_to_script(napi_env env, PreferencesInfo preferences) {
  convert::ObjectBuilder object(env, "PreferencesInfo");
  object.boolean("enableTelemetry", preferences.enable_telemetry)
      .boolean("enableUserProfileManagement", preferences.enable_user_profile_management)
      .uint32("maxConnections", preferences.max_connections);
  return object.value();
}

}  // namespace ovra_client_vpn_gui_native::results
