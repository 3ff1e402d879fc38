#include "agent/server/connection_table.h"

#include <fmt/format.h>

namespace ovra_vpn_client_agent::server {

std::string ConnectionTable::peer_name(int fd) { return fmt::format("fd:{}", fd); }

void ConnectionTable::add(int fd, security::ConnectionInfo info) {
  std::lock_guard lock(mu_);
  connections_.insert_or_assign(peer_name(fd), std::move(info));
}

std::optional<security::ConnectionInfo> ConnectionTable::find(std::string_view peer) const {
  std::lock_guard lock(mu_);
  auto it = connections_.find(peer);
  if (it == connections_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ovra_vpn_client_agent::server
