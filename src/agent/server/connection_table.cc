/*
 * Keeps each connection's credentials in one 64-bit atomic word per descriptor, in chunks of 1024
 * words allocated on first use, so set() and find() need no lock: set() packs and stores with
 * release, find() loads with acquire and unpacks. A word of zero means never set.
 */
#include "agent/server/connection_table.h"

#include <charconv>
#include <new>

namespace ovra_vpn_client_agent::server {
namespace {

// One entry: a set flag, a credentials flag, a process-id flag, the process
// id in 29 bits and the user id in the low 32 bits.
constexpr std::uint64_t kSet = 1ULL << 63;
constexpr std::uint64_t kHasCredentials = 1ULL << 62;
constexpr std::uint64_t kHasPid = 1ULL << 61;
constexpr std::uint64_t kPidMask = (1ULL << 29) - 1;

std::uint64_t pack(const security::ConnectionInfo& info) {
  std::uint64_t v = kSet;
  // A connection without readable credentials keeps only kSet, so find() still tells it apart from
  // a descriptor never set.
  if (!info.credentials) return v;
  v |= kHasCredentials | static_cast<std::uint32_t>(info.credentials->uid);
  const auto pid = info.credentials->pid;
  // A missing, non-positive or wider-than-29-bit pid is stored as no pid; e.g. 4194304 fits within
  // the mask and is shifted to start at bit 32.
  if (pid && *pid > 0 && static_cast<std::uint64_t>(*pid) <= kPidMask) {
    v |= kHasPid | (static_cast<std::uint64_t>(*pid) << 32);
  }
  return v;
}

security::ConnectionInfo unpack(std::uint64_t v) {
  security::ConnectionInfo info;
  if ((v & kHasCredentials) == 0) return info;
  security::PeerCredentials peer;
  peer.uid = static_cast<uid_t>(v & 0xffffffffULL);
  if ((v & kHasPid) != 0) peer.pid = static_cast<pid_t>((v >> 32) & kPidMask);
  info.credentials = peer;
  return info;
}

}  // namespace

ConnectionTable::~ConnectionTable() {
  for (auto& c : chunks_) delete[] c.load();
}

std::atomic<std::uint64_t>* ConnectionTable::chunk(int index, bool create) {
  auto* c = chunks_[index].load(std::memory_order_acquire);
  if (c != nullptr || !create) return c;
  // Zero-filled, so every slot reads as unset; when two threads race, the loser of the exchange
  // frees its own chunk and uses the winner's.
  auto* fresh = new (std::nothrow) std::atomic<std::uint64_t>[kChunkSize]();
  if (fresh == nullptr) return nullptr;
  if (chunks_[index].compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) return fresh;
  delete[] fresh;
  return c;
}

bool ConnectionTable::set(int fd, const security::ConnectionInfo& info) {
  // The table spans 1024 × 4096 descriptors; e.g. fd 5000 lands in chunk 4, slot 904.
  if (fd < 0 || fd >= kChunkSize * kChunks) return false;
  auto* c = chunk(fd / kChunkSize, true);
  if (c == nullptr) return false;
  c[fd % kChunkSize].store(pack(info), std::memory_order_release);
  return true;
}

std::optional<security::ConnectionInfo> ConnectionTable::find(int fd) const {
  if (fd < 0 || fd >= kChunkSize * kChunks) return std::nullopt;
  const auto* c = chunks_[fd / kChunkSize].load(std::memory_order_acquire);
  if (c == nullptr) return std::nullopt;
  const std::uint64_t v = c[fd % kChunkSize].load(std::memory_order_acquire);
  if ((v & kSet) == 0) return std::nullopt;
  return unpack(v);
}

std::optional<int> ConnectionTable::descriptor_of_peer(std::string_view peer) {
  constexpr std::string_view kPrefix = "fd:";
  if (!peer.starts_with(kPrefix)) return std::nullopt;
  peer.remove_prefix(kPrefix.size());
  int fd = -1;
  const auto [end, ec] = std::from_chars(peer.data(), peer.data() + peer.size(), fd);
  if (ec != std::errc() || end != peer.data() + peer.size()) return std::nullopt;
  return fd;
}

}  // namespace ovra_vpn_client_agent::server
