// connectProfile, connectProfileWithCredentials(File), getConnectionStatus and
// disconnectProfile: one new connection and one request each.
//
// With start_agent true the posture agent is made to run before connecting
// (its outcome never stops the connection); with false it is not looked at.
// A connect failure is passed on unchanged; a credentials file is read before
// anything else and its failure is the reader's text, without contacting the
// daemon. A daemon error is its own text, prefixed with "Get connection status
// failed: " for get_connection_status. Passwords and MFA codes live only in
// wiping buffers and are never logged.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/base/wiping_buffer.h"
#include "gui/native/daemon_client_wrapper/connector.h"
#include "pellux.pb.h"

namespace ovra_client_vpn_gui_native {

asio::awaitable<std::expected<pellux::ConnectionStatus, frame::CallError>> connect_profile(Connector connect,
                                                                                          std::string profile_name,
                                                                                          bool start_agent);

// Resolves with the profile name the daemon reports.
asio::awaitable<std::expected<std::string, frame::CallError>> connect_profile_with_credentials(
    Connector connect, std::string profile_name, std::string username,
    zorv_pellux_common::wiping_buffer::WipingBuffer password,
    std::optional<zorv_pellux_common::wiping_buffer::WipingBuffer> mfa_code, bool start_agent);

asio::awaitable<std::expected<std::string, frame::CallError>> connect_profile_with_credentials_file(
    Connector connect, std::string profile_name, std::string path, bool start_agent);

asio::awaitable<std::expected<pellux::GetConnectionStatusResponse, frame::CallError>> get_connection_status(
    Connector connect, std::string profile_name, bool include_details);

asio::awaitable<std::expected<std::string, frame::CallError>> disconnect_profile(Connector connect,
                                                                                 std::string profile_name);

}  // namespace ovra_client_vpn_gui_native
