/*
 * On macOS the identity is fstat's device and inode with mount left at 0, so same_mount compares
 * devices only.
 */
#include "uninstaller/directory_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace ovra_client_vpn_uninstaller {

std::expected<DirectoryIdentity, int> identify_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return DirectoryIdentity{st.st_dev, st.st_ino, 0};
}

}  // namespace ovra_client_vpn_uninstaller
