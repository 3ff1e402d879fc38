// The connections whose peer is not root. Every request on them is refused,
// so they are worth nothing to keep open, and a process of the agent's own
// user could otherwise fill the agent's descriptors or memory with them and
// lock the root caller out.
//
// What callers may rely on:
// - add() takes over the accepted descriptor and gives the one to hand to
//   gRPC instead: the two are joined by a relay that counts what the peer
//   sends. gRPC never reads more than `max_bytes_in` from the peer, so no
//   flood of frames (pings, headers, resets) costs more than that much
//   parsing and the replies it causes.
// - A connection is ended `idle_limit` after it was accepted or after its
//   last refusal was answered, whichever is later, whether or not calls are
//   in flight: a peer that does not read its refusals cannot keep calls held.
//   After an answered refusal with nothing left in flight the wait is
//   `linger` instead, so the connection ends soon after it was refused but a
//   request sent right behind the answer is still refused in order rather
//   than cut off. No connection lives longer than `lifetime`.
// - A connection with more than `max_calls` refusals in flight is ended at
//   once.
// - Ending a connection shuts the peer's socket down and tells gRPC's end
//   that the connection is over; gRPC then closes its descriptor in its own
//   time, cancelling the calls it held. The connection counts (size()) until
//   gRPC has closed it, or its peer has and gRPC with it: gRPC tears
//   connections down more slowly than a peer can make them.
// - With `max_connections` counted, or more than `max_connections` let in
//   within the last `max_connections` times `admission_interval`, add()
//   closes the new descriptor at once and gives -1: it never reaches gRPC.
//   So a peer that reconnects as fast as it can costs the agent at most one
//   connection's refusals per interval. That is logged when it begins, and
//   (with the number closed) at the first connection let in after a second
//   with none closed; not per connection. add() is called for one connection
//   at a time.
// - Once no refused connection is left, the memory the allocator kept from
//   them is given back to the system (at most once a second).
// - evict_one() ends the connection idle the longest (none with a call in
//   flight), to give descriptors back when they have run out.
#pragma once

#include <atomic>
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

struct RefusedConnectionLimits {
  std::chrono::milliseconds idle_limit{2000};
  std::chrono::milliseconds linger{100};
  std::chrono::milliseconds lifetime{10000};
  // A peer that reads its answers has one or two in flight.
  std::size_t max_calls = 16;
  // Each costs three descriptors while it lives (the peer's and the pair to
  // gRPC), and gRPC's state for the connection and its calls.
  std::size_t max_connections = 16;
  // A refused call costs a peer a few hundred bytes; this is dozens of them.
  std::size_t max_bytes_in = 16 * 1024;
  // Letting a connection in costs the accept loop about a millisecond (the
  // relay and gRPC's transport), and its refusals cost gRPC and the log more:
  // a hundred a second is far beyond any caller that reads its refusals, and
  // leaves the loop free for root's connections.
  std::chrono::milliseconds admission_interval{10};
};

class Relay;

class UnprivilegedConnections : public std::enable_shared_from_this<UnprivilegedConnections> {
 public:
  // `clock` times the limits.
  UnprivilegedConnections(asio::any_io_executor executor, RefusedConnectionLimits limits,
                          std::shared_ptr<const zorv_pellux_common::Clock> clock);
  ~UnprivilegedConnections();

  // Takes over `peer_fd` (closed on failure too) and gives the descriptor to
  // hand to gRPC, or -1 when the connections are at their cap or no
  // descriptor is left for the relay.
  int add(int peer_fd);
  // Ends the connection whose gRPC descriptor is `fd` (one that could not be
  // handed to gRPC after all; the caller closes `fd`).
  void remove(int fd);
  // A call on the connection of gRPC descriptor `fd` arrived, or its answer
  // has been sent.
  void call_started(int fd);
  void call_ended(int fd);

  bool evict_one();
  // Ends every connection (at shutdown).
  void end_all();
  // The connections not yet closed by gRPC, ended or not.
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<Relay> relay;
    std::uint64_t generation = 0;
    std::size_t calls = 0;
    // Ended: waiting for gRPC to close its end.
    bool ended = false;
    zorv_pellux_common::Clock::time_point accepted;
    zorv_pellux_common::Clock::time_point idle_since;
    // When the connection ends unless a call starts or ends first.
    zorv_pellux_common::Clock::time_point deadline;
    // The pending wait: when it ends (at or before the deadline), and what
    // ends it early.
    zorv_pellux_common::Clock::time_point wait_until;
    std::unique_ptr<asio::cancellation_signal> stop_wait;
  };
  using Entries = std::map<int, Entry>;

  void arm(int fd, Entry& entry, std::chrono::milliseconds after);
  void wait_for(int fd, Entry& entry);
  // Ends the connection, which stays counted until forget(); the caller
  // holds mu_.
  void end_locked(Entry& entry);
  // The relay of `fd` has stopped: gRPC has closed its end.
  void forget(int fd, std::uint64_t generation);
  // Whether `peer_fd` was closed for the cap.
  bool closed_at_cap(int peer_fd);
  void give_memory_back_later();

  asio::any_io_executor executor_;
  RefusedConnectionLimits limits_;
  std::shared_ptr<const zorv_pellux_common::Clock> clock_;
  mutable std::mutex mu_;
  Entries entries_;
  std::uint64_t next_generation_ = 0;
  bool trim_pending_ = false;
  // entries_.size(), read without the lock.
  std::atomic<std::size_t> count_{0};
  // Touched by add() only, which is called one connection at a time: the
  // connections closed at the cap since that began (0 when not at it), when
  // the last one was, and when the admissions so far have used up their
  // intervals (each connection let in moves it on by one).
  std::uint64_t closed_at_cap_ = 0;
  zorv_pellux_common::Clock::time_point last_closed_at_cap_{};
  zorv_pellux_common::Clock::time_point admitted_until_{};
  zorv_pellux_common::Clock::time_point last_trim_{};
};

}  // namespace ovra_vpn_client_agent::server
