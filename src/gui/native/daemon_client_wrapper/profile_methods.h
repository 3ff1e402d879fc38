// createConnectionProfile, deleteProfile and getOpenvpnConfig: one new
// connection and one request each; the texts go to the daemon unchecked.
//
// A connect failure is passed on unchanged. A daemon error rejects with
//   createConnectionProfile: its message alone;
//   deleteProfile:           "[<code>] <message>", the code in signed decimal;
//   getOpenvpnConfig:        "Get config failed: <message>".
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "gui/native/daemon_client_wrapper/connector.h"

namespace ovra_client_vpn_gui_native {

// The configuration flags the daemon ignored, in its order. The profile is
// never created as a global one: the script has no way to ask for that.
asio::awaitable<std::expected<std::vector<std::string>, frame::CallError>> create_connection_profile(
    Connector connect, std::string profile_name, std::string config_path);

asio::awaitable<std::expected<void, frame::CallError>> delete_profile(Connector connect, std::string profile_name);

asio::awaitable<std::expected<std::string, frame::CallError>> get_openvpn_config(Connector connect,
                                                                          std::string profile_name);

}  // namespace ovra_client_vpn_gui_native
