#include "uninstaller/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovra_client_vpn_uninstaller {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empties the directory open at `fd`; takes ownership of `fd`.
std::expected<void, int> empty_directory(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  std::expected<void, int> result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = std::unexpected(errno);
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      result = std::unexpected(errno);
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(fd, name, kDirectoryFlags);
      if (child < 0) {
        result = std::unexpected(errno);
        break;
      }
      if (result = empty_directory(child); !result) break;
      if (::unlinkat(fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        result = std::unexpected(errno);
        break;
      }
    } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
      result = std::unexpected(errno);
      break;
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

std::expected<void, int> remove_tree(const std::string& path) {
  const int fd = ::open(path.c_str(), kDirectoryFlags);
  if (fd < 0) return std::unexpected(errno);
  if (auto emptied = empty_directory(fd); !emptied) return emptied;
  if (::rmdir(path.c_str()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace ovra_client_vpn_uninstaller
