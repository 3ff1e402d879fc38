#include "agent/provider/platform/local_file_systems.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "agent/provider/platform/file_access_platform.h"

namespace ovra_vpn_client_agent::provider::platform {
namespace {

using zorv_pellux_common::UniqueFd;

// The system's own disk file systems, on a local volume.
bool is_local(const struct statfs& fs) {
  if ((fs.f_flags & MNT_LOCAL) == 0) return false;
  return std::strcmp(fs.f_fstypename, "apfs") == 0 || std::strcmp(fs.f_fstypename, "hfs") == 0;
}

constexpr std::size_t kMaxRemembered = 16;

// macOS has neither a lookup limited to the cache nor a read that refuses to
// wait: the open here still walks the path through the file systems on the
// way (the data file's folders lie on the system volume), and the file is
// opened on the quick road only once its own volume was found local.
struct State {
  std::mutex mutex;
  std::vector<dev_t> local;
};

class MacLocalFileSystems final : public LocalFileSystems {
 public:
  UniqueFd open_quickly(const std::string& path, int flags, struct stat* seen) const override;
  std::uint64_t generation() const override { return 0; }
  void learn(int fd, std::uint64_t since) const override;

 private:
  std::unique_ptr<State> state_ = std::make_unique<State>();
};

UniqueFd MacLocalFileSystems::open_quickly(const std::string& path, int flags, struct stat* seen) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->local.empty()) return {};
  }
  UniqueFd fd = file_access_platform().open_without_links(path, flags);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::lock_guard lock(state_->mutex);
  if (std::ranges::find(state_->local, st.st_dev) == state_->local.end()) return {};
  if (seen != nullptr) *seen = st;
  return fd;
}

void MacLocalFileSystems::learn(int fd, std::uint64_t) const {
  struct statfs fs {};
  struct stat st {};
  if (::fstatfs(fd, &fs) != 0 || !is_local(fs) || ::fstat(fd, &st) != 0) return;
  std::lock_guard lock(state_->mutex);
  if (std::ranges::find(state_->local, st.st_dev) != state_->local.end()) return;
  if (state_->local.size() >= kMaxRemembered) state_->local.clear();
  state_->local.push_back(st.st_dev);
}

}  // namespace

std::unique_ptr<LocalFileSystems> make_local_file_systems() { return std::make_unique<MacLocalFileSystems>(); }

}  // namespace ovra_vpn_client_agent::provider::platform
