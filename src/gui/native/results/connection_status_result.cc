/*
 * Turns the daemon's status and transfer details into a ConnectionStatusResult, then turns that
 * result into a script object. The first step copies optional protobuf fields only when present
 * and formats error and warning texts through status_texts. The second step therefore only reads
 * plain values, and absent optionals become missing properties.
 */
#include "gui/native/results/connection_status_result.h"

#include <utility>

#include "gui/native/convert/values.h"
#include "gui/native/results/status_texts.h"

namespace ovra_client_vpn_gui_native::results {

ConnectionStatusResult connection_status_result(const pellux::ConnectionStatus* status,
                                                const pellux::ConnectionDetails* details) {
  ConnectionStatusResult result;
  if (status != nullptr) {
    result.state = status->state();
    result.profile_name = status->profile_name();
    // Stored as decimal text, e.g. 1234 becomes "1234", while the poll and list results keep this
    // timestamp as a number.
    if (status->has_last_updated_at()) result.last_updated_at = std::to_string(status->last_updated_at());
    if (status->has_saml_url()) result.saml_url = status->saml_url();
    if (status->has_error_code()) {
      // error_message is set only together with error_code; error_message_of yields nothing
      // without a code anyway.
      result.error_code = status->error_code();
      result.error_message = error_message_of(*status);
    }
    if (status->has_login_banner()) result.login_banner = status->login_banner();
    result.warnings = warning_texts_of(*status);
  }
  if (details != nullptr) {
    result.tun_bytes_in = details->tun_bytes_in();
    result.tun_bytes_out = details->tun_bytes_out();
    result.transport_bytes_in = details->transport_bytes_in();
    result.transport_bytes_out = details->transport_bytes_out();
  }
  return result;
}

napi_value connection_status_to_script(napi_env env, ConnectionStatusResult result) {
  convert::ObjectBuilder object(env, "ConnectionStatusResult");
  object.int32("state", result.state)
      .text("profileName", result.profile_name)
      .optional_text("lastUpdatedAt", result.last_updated_at)
      .optional_text("samlUrl", result.saml_url);
  // Breaking the chain here keeps errorCode between samlUrl and errorMessage while still leaving
  // it out when absent.
  if (result.error_code) object.int32("errorCode", *result.error_code);
  object.optional_text("errorMessage", result.error_message)
      .int64("tunBytesIn", result.tun_bytes_in)
      .int64("tunBytesOut", result.tun_bytes_out)
      .int64("transportBytesIn", result.transport_bytes_in)
      .int64("transportBytesOut", result.transport_bytes_out)
      .optional_text("loginBanner", result.login_banner)
      .set("warnings", convert::string_array_value(env, result.warnings, "`warnings` of ConnectionStatusResult"));
  return object.value();
}

}  // namespace ovra_client_vpn_gui_native::results
