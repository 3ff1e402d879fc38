// The methods that read the daemon's state and manage its profiles and
// preferences. Each returns a promise at once (see frame/method_frame.h):
//
//   pollDaemonState()                       -> PollResult (one cached connection per object;
//                                              settled in the order of the calls)
//   listProfiles()                          -> ProfileInfo[]
//   listConnections()                       -> ConnectionListItem[]
//   disconnectAll()                         -> undefined (the daemon given 60 seconds)
//   putPreference(key, value)               -> undefined
//   listPreferences()                       -> PreferencesInfo
//   sendDiagnosticLogs()                    -> the daemon's reference id
//   createConnectionProfile(name, path)     -> CreateProfileResult
//   deleteProfile(name)                     -> undefined
//   getOpenvpnConfig(name)                  -> the configuration text
//
// Every method but pollDaemonState opens a connection of its own for the
// call. Rejection texts are those of the bodies' headers.
#pragma once

#include <node_api.h>

namespace ovra_client_vpn_gui_native::daemon_client_wrapper {

napi_value create_connection_profile(napi_env env, napi_callback_info info);
napi_value delete_profile(napi_env env, napi_callback_info info);
napi_value disconnect_all(napi_env env, napi_callback_info info);
napi_value get_openvpn_config(napi_env env, napi_callback_info info);
napi_value list_connections(napi_env env, napi_callback_info info);
napi_value list_preferences(napi_env env, napi_callback_info info);
napi_value list_profiles(napi_env env, napi_callback_info info);
napi_value poll_daemon_state(napi_env env, napi_callback_info info);
napi_value put_preference(napi_env env, napi_callback_info info);
napi_value send_diagnostic_logs(napi_env env, napi_callback_info info);

}  // namespace ovra_client_vpn_gui_native::daemon_client_wrapper
