/*
 * Builds PollResult from the daemon client's poll state, then converts it to a script object.
 * Connections, profiles and preferences reuse the list_items converters. Each profile connection
 * is mapped here: its nested status is copied only when the daemon sent one, and its texts are
 * formatted through status_texts. The script side mirrors this nesting and leaves out a missing
 * connection and any absent optionals.
 */
#include "gui/native/results/poll_result.h"

#include <span>

#include "gui/native/convert/values.h"
#include "gui/native/results/status_texts.h"

namespace ovra_client_vpn_gui_native::results {

ProfileConnectionItem profile_connection_item(const pellux::ProfileConnection& connection) {
  ProfileConnectionItem item{connection.profile_name(), std::nullopt};
  // Without a connection the item keeps only its name, and its script object gets no connection
  // property.
  if (!connection.has_connection()) return item;
  const pellux::ConnectionStatus& status = connection.connection();
  ProfileConnectionStatus out;
  out.state = status.state();
  if (status.has_last_updated_at()) out.last_updated_at = status.last_updated_at();
  // Assigned without a has_error_code check, because error_message_of already yields nothing when
  // there is no code.
  out.error_message = error_message_of(status);
  if (status.has_saml_url()) out.saml_url = status.saml_url();
  if (status.has_login_banner()) out.login_banner = status.login_banner();
  out.warnings = warning_texts_of(status);
  // Moving hands the strings and warnings over without copying them.
  item.connection = std::move(out);
  return item;
}

PollResult poll_result(const zorv_pellux_client_daemon_sdk::PollStateResult& state) {
  PollResult result;
  result.has_changed = state.has_changed;
  result.connections = connection_list_items(state.connections);
  result.profiles = profile_infos(state.profiles);
  result.preferences = preferences_info(state.preferences);
  // Reserved once, then each element is mapped in the daemon's order.
  result.profile_connections.reserve(state.profile_connections.size());
  for (const auto& c : state.profile_connections) result.profile_connections.push_back(profile_connection_item(c));
  return result;
}

namespace {

napi_value profile_connection_status_to_script(napi_env env, const ProfileConnectionStatus& status) {
  convert::ObjectBuilder object(env, "ProfileConnectionStatus");
  object.int32("state", status.state)
      .optional_int64("lastUpdatedAt", status.last_updated_at)
      .optional_text("errorMessage", status.error_message)
      .optional_text("samlUrl", status.saml_url)
      .optional_text("loginBanner", status.login_banner)
      .set("warnings", convert::string_array_value(env, status.warnings, "`warnings` of ProfileConnectionStatus"));
  return object.value();
}

napi_value profile_connection_item_to_script(napi_env env, const ProfileConnectionItem& item) {
  convert::ObjectBuilder object(env, "ProfileConnectionItem");
  object.text("profileName", item.profile_name);
  if (item.connection) object.set("connection", profile_connection_status_to_script(env, *item.connection));
  return object.value();
}

}  // namespace

// Taken by value so its vectors can be moved into the converters. profile_connections is only
// viewed through a span, which stays valid until the call ends.
napi_value poll_result_to_script(napi_env env, PollResult result) {
  convert::ObjectBuilder object(env, "PollResult");
  object.boolean("hasChanged", result.has_changed)
      .set("connections", connection_list_items_to_script(env, std::move(result.connections)))
      .set("profiles", profile_infos_to_script(env, std::move(result.profiles)))
      .set("preferences", preferences_info_to_script(env, result.preferences))
      .set("profileConnections",
           convert::array_value(env, std::span<const ProfileConnectionItem>(result.profile_connections),
                                &profile_connection_item_to_script, "`profileConnections` of PollResult"));
  return object.value();
}

}  // namespace ovra_client_vpn_gui_native::results
