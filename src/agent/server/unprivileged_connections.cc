#include "agent/server/unprivileged_connections.h"

#include <sys/socket.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/log/log.h"
#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace logging = zorv_pellux_common::logging;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::server";

}  // namespace

// Copies bytes between a refused peer and gRPC's end of a socket pair, both
// ways, counting what the peer sends. Either side ending, or the peer going
// past its budget, ends the connection: the peer's socket is shut down and
// gRPC's end reads the end of the stream. The relay then goes on reading
// (and dropping) what gRPC still sends until gRPC has closed its end, so
// that it stops only once gRPC is done with the connection. The descriptors
// stay open until the relay is gone, so that end() may shut them down from
// any thread at any time.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  using Socket = asio::local::stream_protocol::socket;

  // Takes over both descriptors; null (both closed) when they cannot be
  // registered. `on_done` runs once both directions have stopped.
  static std::shared_ptr<Relay> start(const asio::any_io_executor& executor, int peer_fd, int inner_fd,
                                      std::size_t budget, std::function<void()> on_done) {
    std::shared_ptr<Relay> relay(new Relay(executor, budget, std::move(on_done)));
    std::error_code ec;
    relay->peer_.assign(asio::local::stream_protocol(), peer_fd, ec);
    if (ec) {
      ::close(peer_fd);
      ::close(inner_fd);
      return nullptr;
    }
    relay->inner_.assign(asio::local::stream_protocol(), inner_fd, ec);
    if (ec) {
      ::close(inner_fd);
      return nullptr;
    }
    relay->peer_fd_ = peer_fd;
    relay->inner_fd_ = inner_fd;
    asio::co_spawn(relay->strand_, from_peer(relay), asio::detached);
    asio::co_spawn(relay->strand_, from_grpc(relay), asio::detached);
    return relay;
  }

  void end() const {
    ::shutdown(peer_fd_, SHUT_RDWR);
    ::shutdown(inner_fd_, SHUT_WR);
  }

 private:
  Relay(const asio::any_io_executor& executor, std::size_t budget, std::function<void()> on_done)
      : strand_(asio::make_strand(executor)), peer_(strand_), inner_(strand_), budget_(budget),
        on_done_(std::move(on_done)) {}

  static asio::awaitable<void> from_peer(std::shared_ptr<Relay> self) {
    using asio::experimental::as_tuple;
    std::vector<char> buffer(8192);
    for (;;) {
      auto [read_error, n] = co_await self->peer_.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
      if (read_error || n > self->budget_) break;
      self->budget_ -= n;
      auto [write_error, written] =
          co_await asio::async_write(self->inner_, asio::buffer(buffer.data(), n), as_tuple(asio::use_awaitable));
      if (write_error) break;
    }
    self->end();
    self->stopped();
  }

  // Ends only when gRPC's end is closed: its read then fails or ends.
  static asio::awaitable<void> from_grpc(std::shared_ptr<Relay> self) {
    using asio::experimental::as_tuple;
    std::vector<char> buffer(8192);
    bool passing = true;
    for (;;) {
      auto [read_error, n] = co_await self->inner_.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
      if (read_error) break;
      if (!passing) continue;
      auto [write_error, written] =
          co_await asio::async_write(self->peer_, asio::buffer(buffer.data(), n), as_tuple(asio::use_awaitable));
      if (write_error) {
        passing = false;
        self->end();
      }
    }
    self->end();
    self->stopped();
  }

  void stopped() {
    if (--pumps_ == 0 && on_done_) std::exchange(on_done_, nullptr)();
  }

  asio::strand<asio::any_io_executor> strand_;
  Socket peer_;
  Socket inner_;
  int peer_fd_ = -1;
  int inner_fd_ = -1;
  // Touched only on the strand.
  std::size_t budget_;
  int pumps_ = 2;
  std::function<void()> on_done_;
};

UnprivilegedConnections::UnprivilegedConnections(asio::any_io_executor executor, RefusedConnectionLimits limits,
                                                 std::shared_ptr<const zorv_pellux_common::Clock> clock)
    : executor_(std::move(executor)), limits_(limits), clock_(std::move(clock)) {}

UnprivilegedConnections::~UnprivilegedConnections() { end_all(); }

int UnprivilegedConnections::add(int peer_fd) {
  // Before any lock: a flood of connections is closed as fast as it comes.
  if (closed_at_cap(peer_fd)) return -1;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    ::close(peer_fd);
    return -1;
  }
  const int grpc_fd = pair[0];
  std::lock_guard lock(mu_);
  // A number gRPC has closed may come back with a new connection before the
  // old relay has seen the close; the old connection is over.
  if (auto old = entries_.find(grpc_fd); old != entries_.end()) {
    end_locked(old->second);
    entries_.erase(old);
  }
  const std::uint64_t generation = ++next_generation_;
  auto on_done = [weak = weak_from_this(), grpc_fd, generation] {
    if (auto self = weak.lock()) self->forget(grpc_fd, generation);
  };
  auto relay = Relay::start(executor_, peer_fd, pair[1], limits_.max_bytes_in, std::move(on_done));
  if (!relay) {
    ::close(grpc_fd);
    count_.store(entries_.size(), std::memory_order_relaxed);
    return -1;
  }
  Entry& entry = entries_[grpc_fd];
  count_.store(entries_.size(), std::memory_order_relaxed);
  entry.relay = std::move(relay);
  entry.generation = generation;
  entry.accepted = entry.idle_since = clock_->now();
  arm(grpc_fd, entry, limits_.idle_limit);
  return grpc_fd;
}

bool UnprivilegedConnections::closed_at_cap(int peer_fd) {
  const std::size_t cap = std::max<std::size_t>(limits_.max_connections, 1);
  const auto now = clock_->now();
  const auto admitted_from = std::max(admitted_until_, now);
  const bool too_fast = admitted_from - now >= limits_.admission_interval * static_cast<long>(cap);
  if (!too_fast && count_.load(std::memory_order_relaxed) < cap) {
    admitted_until_ = admitted_from + limits_.admission_interval;
    // Over once a connection gets in with none closed for a second, not each
    // time a slot frees under a steady flood.
    if (closed_at_cap_ > 0 && now - last_closed_at_cap_ >= std::chrono::seconds(1)) {
      logging::info(kTarget, "Refused connections below their limit again",
                    logging::field("closed_connections", closed_at_cap_));
      closed_at_cap_ = 0;
    }
    return false;
  }
  if (closed_at_cap_++ == 0) {
    logging::warn(kTarget, "Refused connections at their limit: new ones are closed unless root's",
                  logging::field("limit", cap));
  }
  last_closed_at_cap_ = now;
  ::close(peer_fd);
  return true;
}

// Calls move a connection's deadline on every start and end; the pending wait
// is replaced only when the deadline moves before it, and otherwise looks
// again when it ends.
void UnprivilegedConnections::arm(int fd, Entry& entry, std::chrono::milliseconds after) {
  entry.deadline = std::min(entry.idle_since + after, entry.accepted + limits_.lifetime);
  if (entry.stop_wait && entry.wait_until <= entry.deadline) return;
  wait_for(fd, entry);
}

// A wait ends the connection only when it is the entry's latest and the
// deadline has come; a wait it replaced decides nothing.
void UnprivilegedConnections::wait_for(int fd, Entry& entry) {
  if (entry.stop_wait) entry.stop_wait->emit(asio::cancellation_type::all);
  entry.stop_wait = std::make_unique<asio::cancellation_signal>();
  entry.wait_until = entry.deadline;
  auto on_deadline = [weak = weak_from_this(), fd, generation = entry.generation,
                      until = entry.wait_until](std::error_code ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mu_);
    auto it = self->entries_.find(fd);
    if (it == self->entries_.end() || it->second.generation != generation || it->second.ended ||
        it->second.wait_until != until) {
      return;
    }
    if (self->clock_->now() < it->second.deadline) return self->wait_for(fd, it->second);
    self->end_locked(it->second);
  };
  zorv_pellux_common::runtime::async_wait_until(
      executor_, *clock_, entry.deadline, asio::bind_cancellation_slot(entry.stop_wait->slot(), std::move(on_deadline)));
}

void UnprivilegedConnections::end_locked(Entry& entry) {
  if (entry.ended) return;
  entry.ended = true;
  if (entry.stop_wait) entry.stop_wait->emit(asio::cancellation_type::all);
  if (entry.relay) entry.relay->end();
}

void UnprivilegedConnections::forget(int fd, std::uint64_t generation) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(fd);
  if (it == entries_.end() || it->second.generation != generation) return;
  end_locked(it->second);
  entries_.erase(it);
  count_.store(entries_.size(), std::memory_order_relaxed);
  if (entries_.empty()) give_memory_back_later();
}

// gRPC frees a connection's calls on its own threads after the socket ends,
// and the allocator keeps what a burst of them used; a moment later, with no
// refused connection left, it is handed back.
void UnprivilegedConnections::give_memory_back_later() {
#if defined(__GLIBC__)
  if (trim_pending_) return;
  trim_pending_ = true;
  const auto at = std::max(clock_->now() + std::chrono::milliseconds(250), last_trim_ + std::chrono::seconds(1));
  zorv_pellux_common::runtime::async_wait_until(executor_, *clock_, at, [weak = weak_from_this()](std::error_code) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mu_);
      self->trim_pending_ = false;
      self->last_trim_ = self->clock_->now();
    }
    ::malloc_trim(0);
  });
#endif
}

void UnprivilegedConnections::remove(int fd) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(fd); it != entries_.end()) end_locked(it->second);
}

void UnprivilegedConnections::call_started(int fd) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(fd);
  if (it == entries_.end() || it->second.ended) return;
  Entry& entry = it->second;
  if (++entry.calls > limits_.max_calls) return end_locked(entry);
  if (entry.calls == 1) {
    // The refusal has `idle_limit` to reach a peer that reads it.
    entry.idle_since = clock_->now();
    arm(fd, entry, limits_.idle_limit);
  }
}

void UnprivilegedConnections::call_ended(int fd) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(fd);
  if (it == entries_.end() || it->second.ended || it->second.calls == 0) return;
  Entry& entry = it->second;
  --entry.calls;
  entry.idle_since = clock_->now();
  arm(fd, entry, entry.calls == 0 ? limits_.linger : limits_.idle_limit);
}

bool UnprivilegedConnections::evict_one() {
  std::lock_guard lock(mu_);
  Entry* oldest = nullptr;
  for (auto& [fd, entry] : entries_) {
    if (entry.ended || entry.calls > 0) continue;
    if (oldest == nullptr || entry.idle_since < oldest->idle_since) oldest = &entry;
  }
  if (oldest == nullptr) return false;
  end_locked(*oldest);
  return true;
}

void UnprivilegedConnections::end_all() {
  std::lock_guard lock(mu_);
  for (auto& [fd, entry] : entries_) end_locked(entry);
}

std::size_t UnprivilegedConnections::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace ovra_vpn_client_agent::server
