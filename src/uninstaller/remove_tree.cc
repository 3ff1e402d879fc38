#include "uninstaller/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "uninstaller/no_follow.h"
#include "uninstaller/platform/directory_identity_platform.h"

namespace ovra_client_vpn_uninstaller {
namespace {

using platform::DirectoryIdentity;

// Subdirectory names one directory keeps at a time. A directory with more is
// listed again once those are gone, so that a wide tree costs no more memory
// than this; listing again finds only what is left, as everything taken so
// far has been removed.
constexpr std::size_t kSubdirectoryBatch = 1024;

// One directory on the way down: its name in its parent, which directory it
// is, and the subdirectories still to be emptied and removed.
struct Level {
  std::string name;
  DirectoryIdentity identity;
  std::vector<std::string> subdirectories;
  bool listed_whole = false;  // the last sweep reached the end of the listing
};

std::unexpected<RemoveTreeError> failure(IoError error) { return std::unexpected(RemoveTreeError{std::move(error), {}}); }
std::unexpected<RemoveTreeError> failure(int errno_value) { return failure(IoError::from_errno(errno_value)); }

struct CloseDirectory {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

// Removes entries of the directory open at `dir` but its subdirectories,
// whose names are kept in `level`, until the listing ends or the batch of
// names is full.
std::expected<void, RemoveTreeError> sweep(int dir, Level& level) {
  // A descriptor of its own for the listing; `dir` stays for the removals.
  UniqueFd listing = open_directory_at(dir, ".");
  if (!listing) return failure(errno);
  const std::unique_ptr<DIR, CloseDirectory> stream(::fdopendir(listing.get()));
  if (!stream) return failure(errno);
  listing.release();
  level.listed_whole = false;
  while (level.subdirectories.size() < kSubdirectoryBatch) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return failure(errno);
      level.listed_whole = true;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return failure(errno);
      }
      directory = S_ISDIR(st.st_mode);
    }
    if (directory) {
      level.subdirectories.emplace_back(name);
    } else if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
      return failure(errno);
    }
  }
  return {};
}

std::string path_of(const std::string& root, const std::deque<Level>& levels, const std::string& name) {
  std::string path = root;
  for (std::size_t i = 1; i < levels.size(); ++i) path += "/" + levels[i].name;
  return path + "/" + name;
}

std::expected<void, RemoveTreeError> remove_tree_or_throw(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return failure(EINVAL);
  const std::string base = path.substr(slash + 1);
  auto container = open_directory_no_follow(slash == 0 ? "/" : std::string_view(path).substr(0, slash));
  if (!container) return failure(container.error());
  UniqueFd current = open_directory_at(container->get(), base.c_str());
  if (!current) return failure(errno);
  const platform::DirectoryIdentityPlatform& system = platform::directory_identity_platform();
  const auto root = system.identify(current.get());
  if (!root) return failure(root.error());

  // Only the directory being worked on is held open: going down closes the
  // parent, coming back reopens it as "..", checked to be the one we left.
  // What is kept per level is small and fixed but for the batch of names; a
  // deque grows without moving the levels already there.
  std::deque<Level> levels;
  levels.push_back({{}, *root, {}});
  if (auto swept = sweep(current.get(), levels.back()); !swept) return swept;
  for (;;) {
    Level& level = levels.back();
    if (!level.subdirectories.empty()) {
      std::string name = std::move(level.subdirectories.back());
      level.subdirectories.pop_back();
      // A deep chain keeps no empty batch on each level it passes.
      if (level.subdirectories.empty()) level.subdirectories = {};
      UniqueFd child = open_directory_at(current.get(), name.c_str());
      if (!child) {
        if (errno == ENOENT) continue;
        return failure(errno);
      }
      const auto identity = system.identify(child.get());
      if (!identity) return failure(identity.error());
      if (!identity->same_mount(*root)) {
        return std::unexpected(RemoveTreeError{IoError::from_errno(EXDEV), path_of(path, levels, name)});
      }
      current = std::move(child);
      levels.push_back({std::move(name), *identity, {}});
      if (auto swept = sweep(current.get(), levels.back()); !swept) return swept;
      continue;
    }
    if (!level.listed_whole) {
      if (auto swept = sweep(current.get(), level); !swept) return swept;
      continue;
    }
    if (levels.size() == 1) break;
    UniqueFd parent = open_directory_at(current.get(), "..");
    if (!parent) return failure(errno);
    const auto identity = system.identify(parent.get());
    if (!identity) return failure(identity.error());
    // The emptied folder was moved elsewhere meanwhile: its ".." is not ours.
    if (!identity->same_directory(levels[levels.size() - 2].identity)) return failure(ESTALE);
    current = std::move(parent);
    const std::string name = std::move(level.name);
    levels.pop_back();
    if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failure(errno);
  }
  current.reset();
  if (::unlinkat(container->get(), base.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
  return {};
}

}  // namespace

std::string to_string(const RemoveTreeError& e) {
  if (e.mount_point.empty()) return to_string(e.error);
  return fmt::format("{} is a mount point of another file system; nothing in it was removed", e.mount_point);
}

std::expected<void, RemoveTreeError> remove_tree(const std::string& path) {
  try {
    return remove_tree_or_throw(path);
  } catch (const std::bad_alloc&) {
    // What was kept for the way back is gone with the unwinding: memory is
    // one more reason a removal stops, with what it removed staying removed.
    return failure(ENOMEM);
  }
}

}  // namespace ovra_client_vpn_uninstaller
