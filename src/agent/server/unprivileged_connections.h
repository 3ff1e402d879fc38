// The connections whose peer is not root. Every request on them is refused,
// so they are worth nothing to keep open, and a process of the agent's own
// user could otherwise fill the agent's descriptors with them and lock the
// root caller out.
//
// What callers may rely on:
// - A connection is ended `idle_limit` after it was accepted or after its
//   last refused call was answered, whichever is later, while no call of it
//   is in flight; after an answered refusal the wait is `linger` instead, so
//   the connection ends soon after it was refused but a request sent right
//   behind the answer is still refused in order rather than cut off.
// - Ending a connection shuts its socket down through a duplicate descriptor
//   kept for that purpose; gRPC then sees the end and closes its own.
// - evict_one() ends the connection idle the longest (none with a call in
//   flight), to give a descriptor back when they have run out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>

#include "common/base/clock.h"

namespace ovra_vpn_client_agent::server {

class UnprivilegedConnections : public std::enable_shared_from_this<UnprivilegedConnections> {
 public:
  // `clock` times the idle limits.
  UnprivilegedConnections(asio::any_io_executor executor, std::chrono::milliseconds idle_limit,
                          std::chrono::milliseconds linger,
                          std::shared_ptr<const zorv_pellux_common::Clock> clock = zorv_pellux_common::real_clock());
  ~UnprivilegedConnections();

  // Takes note of the connection on `fd` before it is handed to gRPC. False
  // when it cannot be watched (no descriptor left for the duplicate); the
  // caller then closes it instead of serving it.
  bool add(int fd);
  // A call on connection `fd` arrived, or its answer has been sent.
  void call_started(int fd);
  void call_ended(int fd);

  bool evict_one();
  // Ends every connection (at shutdown).
  void end_all();
  std::size_t size() const;

 private:
  struct Entry {
    int watch_fd = -1;
    std::uint64_t generation = 0;
    int calls = 0;
    zorv_pellux_common::Clock::time_point idle_since;
    // Ends the pending wait for the idle limit.
    std::unique_ptr<asio::cancellation_signal> stop_wait;
  };

  void arm(int fd, Entry& entry, std::chrono::milliseconds after);
  static void end(Entry& entry);

  asio::any_io_executor executor_;
  std::chrono::milliseconds idle_limit_;
  std::chrono::milliseconds linger_;
  std::shared_ptr<const zorv_pellux_common::Clock> clock_;
  mutable std::mutex mu_;
  std::map<int, Entry> entries_;
  std::uint64_t next_generation_ = 0;
};

}  // namespace ovra_vpn_client_agent::server
