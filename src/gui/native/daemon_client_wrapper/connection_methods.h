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
// With startAgent true the posture agent is made to run before connecting
// (its outcome never stops the connection); with false it is not looked at.
// A failure to reach the daemon rejects with the connection error's text; a
// credentials file is read before anything else and its failure rejects
// without contacting the daemon. getConnectionStatus prefixes daemon errors
// with "Get connection status failed: ". Passwords and MFA codes live only in
// wiping buffers and are never logged.
#pragma once

#include <node_api.h>

namespace ovra_client_vpn_gui_native::daemon_client_wrapper {

napi_value connect_profile(napi_env env, napi_callback_info info);
napi_value connect_profile_with_credentials(napi_env env, napi_callback_info info);
napi_value connect_profile_with_credentials_file(napi_env env, napi_callback_info info);
napi_value get_connection_status(napi_env env, napi_callback_info info);
napi_value disconnect_profile(napi_env env, napi_callback_info info);

}  // namespace ovra_client_vpn_gui_native::daemon_client_wrapper
