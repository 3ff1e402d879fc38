/*
 * Converts CreateProfileResult into an object with one ignoredFlags string array, in the list's
 * order. The label names the property in any conversion error.
 */
#include "gui/native/results/create_profile_result.h"

#include "gui/native/convert/values.h"

namespace ovra_client_vpn_gui_native::results {

napi_value create_profile_result_to_script(napi_env env, CreateProfileResult result) {
  convert::ObjectBuilder object(env, "CreateProfileResult");
  object.set("ignoredFlags",
             convert::string_array_value(env, result.ignored_flags, "`ignoredFlags` of CreateProfileResult"));
  return object.value();
}

}  // namespace ovra_client_vpn_gui_native::results
