// putPreference and listPreferences: the key and value go to the daemon
// unchecked; the daemon owns the preferences and judges them.
//
// A connect failure is passed on unchanged. putPreference rejects with the
// daemon client's error text alone, listPreferences with
// "List preferences failed: <error>" (also when the reply has no preferences).
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "gui/native/daemon_client_wrapper/connector.h"
#include "pellux.pb.h"

namespace ovra_client_vpn_gui_native {

asio::awaitable<std::expected<void, frame::CallError>> put_preference(Connector connect, std::string key, std::string value);

asio::awaitable<std::expected<pellux::Preferences, frame::CallError>> list_preferences(Connector connect);

}  // namespace ovra_client_vpn_gui_native
