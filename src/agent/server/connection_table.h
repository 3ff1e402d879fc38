// The credentials of the connections handed to the gRPC servers, so that a
// request can be matched with the connection it came on.
//
// gRPC names a connection made from a descriptor "fd:<number>" (its peer
// text). A number is reused once gRPC has closed the old connection; the new
// connection's entry then replaces the old one.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/security/peer_credentials.h"

namespace ovra_vpn_client_agent::server {

class ConnectionTable {
 public:
  void add(int fd, security::ConnectionInfo info);
  // The connection named by a request's peer text, if known.
  std::optional<security::ConnectionInfo> find(std::string_view peer) const;

  static std::string peer_name(int fd);

 private:
  mutable std::mutex mu_;
  std::map<std::string, security::ConnectionInfo, std::less<>> connections_;
};

}  // namespace ovra_vpn_client_agent::server
