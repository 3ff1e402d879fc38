#include "agent/provider/platform/local_file_systems.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "agent/provider/platform/file_access_platform.h"

namespace ovra_vpn_client_agent::provider::platform {
namespace {

using zorv_pellux_common::UniqueFd;

// Disk file systems of this machine, the memory ones, and overlays of them.
// Network and FUSE file systems are left out: their servers may never answer.
bool is_local_type(decltype(statfs::f_type) type) {
  switch (static_cast<unsigned long>(type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// More file systems than a data file ever moves between; past it the list
// starts again.
constexpr std::size_t kMaxRemembered = 16;

struct State {
  std::mutex mutex;
  // Polled for a change of the mount table: a device number seen on a local
  // file system before may belong to another one after an unmount.
  UniqueFd mount_table{::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)};
  std::uint64_t generation = 0;
  std::vector<dev_t> local;

  // Forgets what was learned when the mount table changed since the last look.
  void look_at_mount_table() {
    pollfd watch{mount_table.get(), POLLPRI, 0};
    if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)) != 0) {
      local.clear();
      ++generation;
    }
  }

  bool is_local(dev_t dev) {
    std::lock_guard lock(mutex);
    look_at_mount_table();
    return std::ranges::find(local, dev) != local.end();
  }
};

class LinuxLocalFileSystems final : public LocalFileSystems {
 public:
  UniqueFd open_quickly(const std::string& path, int flags, struct stat* seen_open) const override;
  std::uint64_t generation() const override;
  void learn(int fd, std::uint64_t since) const override;

 private:
  std::unique_ptr<State> state_ = std::make_unique<State>();
};

UniqueFd LinuxLocalFileSystems::open_quickly(const std::string& path, int flags, struct stat* seen_open) const {
  // Without the mount table, a change of file system under a known device
  // number would go unseen.
  if (!state_->mount_table) return {};
  // A path reference only: the file system's own open is not called, and the
  // lookup comes from the cache or fails at once.
  const UniqueFd where = file_access_platform().open_without_links(path, O_PATH | O_CLOEXEC | O_NOFOLLOW, Lookup::cached_only);
  if (!where) return {};
  struct statx seen {};
  // The attributes the kernel holds; a network or FUSE file system is not asked.
  if (::statx(where.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO,
              &seen) != 0 ||
      !S_ISREG(seen.stx_mode)) {
    return {};
  }
  const dev_t dev = ::makedev(seen.stx_dev_major, seen.stx_dev_minor);
  if (!state_->is_local(dev)) return {};
  UniqueFd fd = file_access_platform().open_without_links(path, flags, Lookup::cached_only);
  // Still the file just judged, not one that took its place in between.
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != dev || st.st_ino != seen.stx_ino) return {};
  if (seen_open != nullptr) *seen_open = st;
  return fd;
}

std::uint64_t LinuxLocalFileSystems::generation() const {
  std::lock_guard lock(state_->mutex);
  state_->look_at_mount_table();
  return state_->generation;
}

void LinuxLocalFileSystems::learn(int fd, std::uint64_t since) const {
  struct statfs fs {};
  struct stat st {};
  if (!state_->mount_table || ::fstatfs(fd, &fs) != 0 || !is_local_type(fs.f_type) || ::fstat(fd, &st) != 0) return;
  std::lock_guard lock(state_->mutex);
  state_->look_at_mount_table();
  if (state_->generation != since || std::ranges::find(state_->local, st.st_dev) != state_->local.end()) return;
  if (state_->local.size() >= kMaxRemembered) state_->local.clear();
  state_->local.push_back(st.st_dev);
}

}  // namespace

std::unique_ptr<LocalFileSystems> make_local_file_systems() { return std::make_unique<LinuxLocalFileSystems>(); }

}  // namespace ovra_vpn_client_agent::provider::platform
