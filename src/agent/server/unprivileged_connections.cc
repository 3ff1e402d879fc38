#include "agent/server/unprivileged_connections.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <asio/bind_cancellation_slot.hpp>

#include "common/runtime/runtime.h"

namespace ovra_vpn_client_agent::server {

UnprivilegedConnections::UnprivilegedConnections(asio::any_io_executor executor, std::chrono::milliseconds idle_limit,
                                                 std::chrono::milliseconds linger,
                                                 std::shared_ptr<const zorv_pellux_common::Clock> clock)
    : executor_(std::move(executor)), idle_limit_(idle_limit), linger_(linger), clock_(std::move(clock)) {}

UnprivilegedConnections::~UnprivilegedConnections() { end_all(); }

void UnprivilegedConnections::end(Entry& entry) {
  if (entry.stop_wait) entry.stop_wait->emit(asio::cancellation_type::all);
  if (entry.watch_fd >= 0) {
    ::shutdown(entry.watch_fd, SHUT_RDWR);
    ::close(entry.watch_fd);
    entry.watch_fd = -1;
  }
}

bool UnprivilegedConnections::add(int fd) {
  const int watch_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watch_fd < 0) return false;
  std::lock_guard lock(mu_);
  // A number gRPC has closed may come back with a new connection; the old
  // connection is over, so only its duplicate is left to close.
  if (auto old = entries_.find(fd); old != entries_.end()) {
    end(old->second);
    entries_.erase(old);
  }
  Entry& entry = entries_[fd];
  entry.watch_fd = watch_fd;
  entry.generation = ++next_generation_;
  entry.idle_since = clock_->now();
  arm(fd, entry, idle_limit_);
  return true;
}

void UnprivilegedConnections::arm(int fd, Entry& entry, std::chrono::milliseconds after) {
  if (entry.stop_wait) {
    entry.stop_wait->emit(asio::cancellation_type::all);
  } else {
    entry.stop_wait = std::make_unique<asio::cancellation_signal>();
  }
  auto on_idle = [weak = weak_from_this(), fd, generation = entry.generation](std::error_code ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mu_);
    auto it = self->entries_.find(fd);
    if (it == self->entries_.end() || it->second.generation != generation || it->second.calls > 0) return;
    end(it->second);
    self->entries_.erase(it);
  };
  zorv_pellux_common::runtime::async_wait_until(executor_, *clock_, entry.idle_since + after,
                                                asio::bind_cancellation_slot(entry.stop_wait->slot(), std::move(on_idle)));
}

void UnprivilegedConnections::call_started(int fd) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(fd);
  if (it == entries_.end()) return;
  ++it->second.calls;
  it->second.stop_wait->emit(asio::cancellation_type::all);
}

void UnprivilegedConnections::call_ended(int fd) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(fd);
  if (it == entries_.end() || it->second.calls == 0) return;
  if (--it->second.calls > 0) return;
  it->second.idle_since = clock_->now();
  arm(fd, it->second, linger_);
}

bool UnprivilegedConnections::evict_one() {
  std::lock_guard lock(mu_);
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.calls > 0) continue;
    if (oldest == entries_.end() || it->second.idle_since < oldest->second.idle_since) oldest = it;
  }
  if (oldest == entries_.end()) return false;
  end(oldest->second);
  entries_.erase(oldest);
  return true;
}

void UnprivilegedConnections::end_all() {
  std::lock_guard lock(mu_);
  for (auto& [fd, entry] : entries_) end(entry);
  entries_.clear();
}

std::size_t UnprivilegedConnections::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace ovra_vpn_client_agent::server
