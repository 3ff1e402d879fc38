// ConnectionStatusResult: what connectProfile and getConnectionStatus resolve
// with. Built from the daemon's status on a runtime thread, made a script
// object on the host thread.
//
// Script form, properties in this order: state, profileName, lastUpdatedAt
// (decimal text), samlUrl, errorCode, errorMessage, tunBytesIn, tunBytesOut,
// transportBytesIn, transportBytesOut, loginBanner, warnings. Absent optional
// values leave their property out; byte counters are 0 without details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <node_api.h>

#include "pellux.pb.h"

namespace ovra_client_vpn_gui_native::results {

struct ConnectionStatusResult {
  std::int32_t state = 0;
  std::string profile_name;
  std::optional<std::string> last_updated_at;
  std::optional<std::string> saml_url;
  std::optional<std::int32_t> error_code;
  std::optional<std::string> error_message;
  std::int64_t tun_bytes_in = 0;
  std::int64_t tun_bytes_out = 0;
  std::int64_t transport_bytes_in = 0;
  std::int64_t transport_bytes_out = 0;
  std::optional<std::string> login_banner;
  std::vector<std::string> warnings;
};

// From `status` (the empty result when null) and the transfer `details`
// (counters 0 when null).
ConnectionStatusResult connection_status_result(const pellux::ConnectionStatus* status,
                                                const pellux::ConnectionDetails* details);

// Throws convert::ConversionError when a value cannot be made.
napi_value connection_status_to_script(napi_env env, ConnectionStatusResult result);

}  // namespace ovra_client_vpn_gui_native::results
