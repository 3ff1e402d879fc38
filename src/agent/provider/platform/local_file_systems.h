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
// - The read of such a file is file_access_platform().read_without_waiting():
//   what is already in memory, failing with EAGAIN where it would wait.
// - One object is shared by every collection of a provider; all of it is safe
//   to use from several threads at once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/base/unique_fd.h"

namespace ovra_vpn_client_agent::provider::platform {

class LocalFileSystems {
 public:
  virtual ~LocalFileSystems() = default;

  // `path` opened with `flags` (which must hold O_NONBLOCK and O_NOFOLLOW),
  // refusing a link in any component, when that cannot wait (see above);
  // empty otherwise. `seen`, when given, receives the open file's status.
  virtual zorv_pellux_common::UniqueFd open_quickly(const std::string& path, int flags,
                                                    struct stat* seen = nullptr) const = 0;

  // The mount table's generation now; take it before opening the descriptor
  // that is then given to learn().
  virtual std::uint64_t generation() const = 0;
  // Remembers the file system of `fd` when it is a local one and the mount
  // table has not changed since `since`. May block.
  virtual void learn(int fd, std::uint64_t since) const = 0;
};

// A new record of this platform's local file systems, knowing none yet.
std::unique_ptr<LocalFileSystems> make_local_file_systems();

}  // namespace ovra_vpn_client_agent::provider::platform
