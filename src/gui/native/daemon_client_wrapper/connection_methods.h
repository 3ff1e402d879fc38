// The methods that start, end and read VPN connections. Each returns a
// promise at once (see frame/method_frame.h) and runs on its own daemon
// connection:
//
//   connectProfile(name, startAgent)                       -> ConnectionStatusResult (byte counters 0)
//   connectProfileWithCredentials(name, user, password, mfa?, startAgent) -> profile name
//   connectProfileWithCredentialsFile(name, path, startAgent)             -> profile name
//   getConnectionStatus(name, includeDetails)              -> ConnectionStatusResult
//   disconnectProfile(name)                                -> profile name
//
// startAgent, the rejection texts and the handling of secrets are those of
// profile_connection.h, where the native work of each lives.
#pragma once

#include <node_api.h>

namespace ovra_client_vpn_gui_native::daemon_client_wrapper {

napi_value connect_profile(napi_env env, napi_callback_info info);
napi_value connect_profile_with_credentials(napi_env env, napi_callback_info info);
napi_value connect_profile_with_credentials_file(napi_env env, napi_callback_info info);
napi_value get_connection_status(napi_env env, napi_callback_info info);
napi_value disconnect_profile(napi_env env, napi_callback_info info);

}  // namespace ovra_client_vpn_gui_native::daemon_client_wrapper
