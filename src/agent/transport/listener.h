// The agent's own listening socket: one per user, at a fixed path that holds
// the user id, so the daemon can find the agent of any logged-in user.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "agent/error_chain.h"
#include "agent/transport/unix_listener.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent::transport {

// "/var/tmp/com.ovra.vpn-client.<uid>.agent" (the directory as written, not
// canonicalised).
std::string agent_socket_path(uid_t uid);

// The listener at agent_socket_path(getuid()), mode 0600.
asio::awaitable<std::expected<Listener, ErrorChain>> create_listener(zorv_pellux_common::runtime::Runtime& runtime);

}  // namespace ovra_vpn_client_agent::transport
