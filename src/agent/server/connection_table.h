// The peer credentials of the connections handed to gRPC, by descriptor
// number, read without a lock on every request.
//
// gRPC names a connection made from a descriptor "fd:<number>" (its peer
// text). A call holds its connection, and the connection its descriptor, so
// while a call is being handled its descriptor number cannot have been closed
// and given to a newer connection: the entry found for a call's number is
// that of the call's own connection.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/security/peer_credentials.h"

namespace ovra_vpn_client_agent::server {

class ConnectionTable {
 public:
  ConnectionTable() = default;
  ~ConnectionTable();
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Before the descriptor is handed to gRPC. False when `fd` is beyond what
  // the table holds (the connection must then not be served).
  bool set(int fd, const security::ConnectionInfo& info);
  // The connection on descriptor `fd`; empty when none was set. The group id
  // is not kept (nothing decides on it).
  std::optional<security::ConnectionInfo> find(int fd) const;

  // The descriptor number of a gRPC peer text "fd:<number>".
  static std::optional<int> descriptor_of_peer(std::string_view peer);

 private:
  static constexpr int kChunkSize = 1024;
  static constexpr int kChunks = 4096;

  std::atomic<std::uint64_t>* chunk(int index, bool create);

  std::array<std::atomic<std::atomic<std::uint64_t>*>, kChunks> chunks_{};
};

}  // namespace ovra_vpn_client_agent::server
