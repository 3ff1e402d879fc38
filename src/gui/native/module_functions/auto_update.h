// The module functions startAutoUpdate, finishAutoUpdate and
// isUpdateInstalling. Their native work is the updater's
// (updater/auto_update.h); here are the script side and the hand-over of the
// feed URL to the main thread.
//
// What callers may rely on:
// - startAutoUpdate(string, any, callback) returns undefined at once; later,
//   at most once, the callback is called on the calling environment's thread
//   with the feed URL. A first argument that is not a string throws; any
//   other failure is logged and counted, never thrown.
// - finishAutoUpdate(url, string) starts the update framework with `url` on
//   the main thread; it throws only for arguments that are not strings.
// - isUpdateInstalling() is true once the framework announced an install.
#pragma once

#include <node_api.h>

namespace ovra_client_vpn_gui_native::module_functions {

napi_value start_auto_update(napi_env env, napi_callback_info info);
napi_value finish_auto_update(napi_env env, napi_callback_info info);
napi_value is_update_installing(napi_env env, napi_callback_info info);

}  // namespace ovra_client_vpn_gui_native::module_functions
