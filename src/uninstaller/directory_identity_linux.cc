#include "uninstaller/directory_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace ovra_client_vpn_uninstaller {

std::expected<DirectoryIdentity, int> identify_directory(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &st) != 0) {
    return std::unexpected(errno);
  }
  // A kernel older than the mount id leaves it out of the mask.
  return DirectoryIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino),
                           (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0};
}

}  // namespace ovra_client_vpn_uninstaller
