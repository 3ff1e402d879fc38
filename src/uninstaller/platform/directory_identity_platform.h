// Which directory a descriptor is, and which mount it belongs to. Where the
// system tells mounts apart (Linux), a bind mount of a folder of the same
// file system counts as another mount; elsewhere the device decides.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>

#include "common/base/io_error.h"

namespace ovra_client_vpn_uninstaller::platform {

using zorv_pellux_common::IoError;

struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t mount = 0;  // 0 where the system does not tell mounts apart

  bool same_mount(const DirectoryIdentity& other) const { return device == other.device && mount == other.mount; }
  bool same_directory(const DirectoryIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

class DirectoryIdentityPlatform {
 public:
  virtual ~DirectoryIdentityPlatform() = default;
  // The identity of what `fd` is open at (a link itself, not its target), or
  // the system error of the failure.
  [[nodiscard]] virtual std::expected<DirectoryIdentity, IoError> identify(int fd) const = 0;
};

// The implementation for the platform this program is built for. It keeps no
// state and lives for the whole process.
const DirectoryIdentityPlatform& directory_identity_platform();

}  // namespace ovra_client_vpn_uninstaller::platform
