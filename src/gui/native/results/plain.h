// Converters of the results that are not objects: a text becomes a script
// string, nothing becomes undefined. Both throw convert::ConversionError when
// Node-API cannot make the value.
#pragma once

#include <string>

#include <node_api.h>

namespace ovra_client_vpn_gui_native::results {

struct Nothing {};

napi_value text(napi_env env, std::string value);
napi_value nothing(napi_env env, Nothing);

}  // namespace ovra_client_vpn_gui_native::results
