// The add-on's only exported symbol: the host calls it once per environment
// that loads the module.
#include <node_api.h>

#include "gui/native/registration/register_module.h"

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return ovra_client_vpn_gui_native::registration::register_module(env, exports);
}
