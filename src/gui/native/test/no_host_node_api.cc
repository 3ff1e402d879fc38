// The Node-API functions that the frame's error helpers refer to, for unit
// tests that run without a host. The code under test never calls them: each
// aborts, so a test that strays into script values fails loudly.
#include <cstdio>
#include <cstdlib>

#include <node_api.h>

namespace {
[[noreturn]] void no_host(const char* name) {
  std::fprintf(stderr, "%s called in a unit test: there is no Node-API host here\n", name);
  std::abort();
}
}  // namespace

extern "C" {
napi_status napi_create_error(napi_env, napi_value, napi_value, napi_value*) { no_host("napi_create_error"); }
napi_status napi_create_string_utf8(napi_env, const char*, size_t, napi_value*) {
  no_host("napi_create_string_utf8");
}
napi_status napi_get_last_error_info(napi_env, const napi_extended_error_info**) {
  no_host("napi_get_last_error_info");
}
napi_status napi_is_exception_pending(napi_env, bool*) { no_host("napi_is_exception_pending"); }
napi_status napi_throw(napi_env, napi_value) { no_host("napi_throw"); }
}
