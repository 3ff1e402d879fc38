#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "uninstaller/platform/directory_identity_platform.h"

namespace ovra_client_vpn_uninstaller::platform {
namespace {

class LinuxDirectoryIdentityPlatform final : public DirectoryIdentityPlatform {
 public:
  [[nodiscard]] std::expected<DirectoryIdentity, IoError> identify(int fd) const override {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &st) != 0) {
      return std::unexpected(IoError::from_errno(errno));
    }
    // A kernel older than the mount id leaves it out of the mask.
    return DirectoryIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino),
                             (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0};
  }
};

}  // namespace

const DirectoryIdentityPlatform& directory_identity_platform() {
  // Never destroyed, as every platform implementation.
  static const LinuxDirectoryIdentityPlatform& platform = *new LinuxDirectoryIdentityPlatform();
  return platform;
}

}  // namespace ovra_client_vpn_uninstaller::platform
