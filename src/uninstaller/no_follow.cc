/*
 * Opens a directory by walking an absolute path from the root, opening each component relative to
 * the previous descriptor with O_NOFOLLOW, so no link on the way is followed.
 */
#include "uninstaller/no_follow.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace ovra_client_vpn_uninstaller {

UniqueFd open_directory_at(int dir, const char* name) {
  return UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::expected<UniqueFd, IoError> open_directory_no_follow(std::string_view path) {
  if (!path.starts_with('/')) return std::unexpected(IoError::from_errno(EINVAL));
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return std::unexpected(IoError::from_errno(errno));
  while (!path.empty()) {
    // Runs of slashes and a trailing slash are skipped; "/" alone leaves the root open.
    const std::size_t start = path.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    path.remove_prefix(start);
    const std::size_t end = path.find('/');
    const std::string component(path.substr(0, end));
    path.remove_prefix(end == std::string_view::npos ? path.size() : end);
    UniqueFd next = open_directory_at(current.get(), component.c_str());
    if (!next) return std::unexpected(IoError::from_errno(errno));
    // The parent closes only once the child is open.
    current = std::move(next);
  }
  return current;
}

}  // namespace ovra_client_vpn_uninstaller
