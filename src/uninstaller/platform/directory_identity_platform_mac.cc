/*
 * Identifies a descriptor's directory on macOS with fstat, giving device and inode; the mount is
 * always 0, so same_mount compares devices only.
 */
#include <sys/stat.h>

#include <cerrno>

#include "uninstaller/platform/directory_identity_platform.h"

namespace ovra_client_vpn_uninstaller::platform {
namespace {

class MacDirectoryIdentityPlatform final : public DirectoryIdentityPlatform {
 public:
  [[nodiscard]] std::expected<DirectoryIdentity, IoError> identify(int fd) const override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    return DirectoryIdentity{st.st_dev, st.st_ino, 0};
  }
};

}  // namespace

// Allocated once on first call and never freed, so the reference stays valid through exit.
const DirectoryIdentityPlatform& directory_identity_platform() {
  // Never destroyed, as every platform implementation.
  static const MacDirectoryIdentityPlatform& platform = *new MacDirectoryIdentityPlatform();
  return platform;
}

}  // namespace ovra_client_vpn_uninstaller::platform
