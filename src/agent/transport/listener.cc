/*
 * Builds the per-user agent socket path from a uid, and binds an owner-only listener there for the
 * calling process's real uid.
 */
#include "agent/transport/listener.h"

#include <unistd.h>

#include <fmt/format.h>

namespace ovra_vpn_client_agent::transport {

std::string agent_socket_path(uid_t uid) { return fmt::format("/var/tmp/com.ovra.vpn-client.{}.agent", uid); }

asio::awaitable<std::expected<Listener, ErrorChain>> create_listener(zorv_pellux_common::runtime::Runtime& runtime) {
  co_return co_await create_unix_listener(runtime, agent_socket_path(::getuid()), 0600);
}

}  // namespace ovra_vpn_client_agent::transport
