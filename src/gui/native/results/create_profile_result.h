// CreateProfileResult: what createConnectionProfile resolves with. Script
// form: { ignoredFlags: string[] }, the daemon's ignored configuration flags
// in its order, duplicates kept.
#pragma once

#include <string>
#include <vector>

#include <node_api.h>

namespace ovra_client_vpn_gui_native::results {

struct CreateProfileResult {
  std::vector<std::string> ignored_flags;
};

// Throws convert::ConversionError when a value cannot be made.
napi_value create_profile_result_to_script(napi_env env, CreateProfileResult result);

}  // namespace ovra_client_vpn_gui_native::results
