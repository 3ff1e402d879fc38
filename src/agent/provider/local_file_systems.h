// Reading a small file on a thread that must never wait (the gRPC completion
// queue's): each step is taken only where the system promises that it cannot
// wait on a device or a peer (a failing disk, a network or FUSE server), and
// otherwise reports that it would, so that the caller hands the whole read
// to a thread that may block, under a time limit.
//
// What callers may rely on:
// - open_quickly() never waits: it opens a file only when its path is in the
//   kernel's lookup cache and the file lies on a file system that learn()
//   found local (a disk or memory file system of this machine) since the
//   mount table last changed. Anything else, a failed open included, is an
//   empty descriptor: the caller then takes the road that may block, which
//   also tells why an open failed.
// - learn() may wait (it asks the file system for its type): call it only
//   where blocking is allowed, with a descriptor opened there.
// - read_without_waiting() reads what is already in memory and fails with
//   EAGAIN where the read would have to wait for the device.
// - One object is shared by every collection of a provider; all of it is safe
//   to use from several threads at once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/base/unique_fd.h"

namespace ovra_vpn_client_agent::provider {

class LocalFileSystems {
 public:
  LocalFileSystems();
  ~LocalFileSystems();
  LocalFileSystems(const LocalFileSystems&) = delete;
  LocalFileSystems& operator=(const LocalFileSystems&) = delete;

  // `path` opened with `flags` (which must hold O_NONBLOCK and O_NOFOLLOW),
  // refusing a link in any component, when that cannot wait (see above);
  // empty otherwise. `seen`, when given, receives the open file's status.
  zorv_pellux_common::UniqueFd open_quickly(const std::string& path, int flags, struct stat* seen = nullptr) const;

  // The mount table's generation now; take it before opening the descriptor
  // that is then given to learn().
  std::uint64_t generation() const;
  // Remembers the file system of `fd` when it is a local one and the mount
  // table has not changed since `since`. May block.
  void learn(int fd, std::uint64_t since) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// pread() of what needs no wait for the device: -1 with errno EAGAIN where
// the data is not in memory yet.
ssize_t read_without_waiting(int fd, char* buffer, std::size_t size, off_t offset);

}  // namespace ovra_vpn_client_agent::provider
