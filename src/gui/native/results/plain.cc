/*
 * Two converters for results that are not objects. text makes a script string; nothing ignores its
 * empty tag and returns undefined.
 */
#include "gui/native/results/plain.h"

#include "gui/native/convert/values.h"

namespace ovra_client_vpn_gui_native::results {

napi_value text(napi_env env, std::string value) { return convert::string_value(env, value, "the result string"); }

napi_value nothing(napi_env env, Nothing) { return convert::undefined_value(env); }

}  // namespace ovra_client_vpn_gui_native::results
