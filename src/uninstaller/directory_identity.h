// Which directory a descriptor is, and which mount it belongs to. Where the
// system tells mounts apart (Linux), a bind mount of a folder of the same
// file system counts as another mount; elsewhere the device decides.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>

namespace ovra_client_vpn_uninstaller {

struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t mount = 0;  // 0 where the system does not tell mounts apart

  bool same_mount(const DirectoryIdentity& other) const { return device == other.device && mount == other.mount; }
  bool same_directory(const DirectoryIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The identity of what `fd` is open at (a link itself, not its target), or
// the errno of the failure.
std::expected<DirectoryIdentity, int> identify_directory(int fd);

}  // namespace ovra_client_vpn_uninstaller
