// The Node-API callbacks of the eleven synchronous module functions: each
// reads its texts (StringExpected when one is not a string, before any
// effect), calls the native function and makes its result. Only
// validateOvpnFilePath throws on its own account (GenericFailure).
#pragma once

#include <node_api.h>

namespace ovra_client_vpn_gui_native::module_functions {

napi_value is_admin(napi_env env, napi_callback_info info);
napi_value get_version(napi_env env, napi_callback_info info);
napi_value log_message(napi_env env, napi_callback_info info);
napi_value init_locale(napi_env env, napi_callback_info info);
napi_value init_metrics(napi_env env, napi_callback_info info);
napi_value record_metric(napi_env env, napi_callback_info info);
napi_value init_gui_logging(napi_env env, napi_callback_info info);
napi_value record_crash_log(napi_env env, napi_callback_info info);
napi_value init_crash_reporter(napi_env env, napi_callback_info info);
napi_value get_third_party_notices(napi_env env, napi_callback_info info);
napi_value validate_ovpn_file_path(napi_env env, napi_callback_info info);

}  // namespace ovra_client_vpn_gui_native::module_functions
