#include <fcntl.h>
#include <unistd.h>

#include "common/base/platform/process_spawn_platform.h"

extern char** environ;

namespace zorv_pellux_common::platform {
namespace {

class LinuxProcessSpawnPlatform final : public ProcessSpawnPlatform {
 public:
  char** caller_environment() const override { return environ; }

  [[nodiscard]] std::expected<void, IoError> close_other_descriptors(posix_spawn_file_actions_t& actions, short&,
                                                                     const bool (&)[3], int kept) const override {
    if (kept <= STDERR_FILENO) return spawn_result(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));
    // Closing a descriptor that is not open is no error here.
    for (int fd = STDERR_FILENO + 1; fd < kept; ++fd) {
      if (auto closed = spawn_result(posix_spawn_file_actions_addclose(&actions, fd)); !closed) return closed;
    }
    return spawn_result(posix_spawn_file_actions_addclosefrom_np(&actions, kept + 1));
  }

  // A descriptor copied onto itself loses close-on-exec in the child only.
  [[nodiscard]] std::expected<void, IoError> keep_across_exec(posix_spawn_file_actions_t& actions,
                                                              int fd) const override {
    return spawn_result(posix_spawn_file_actions_adddup2(&actions, fd, fd));
  }
};

}  // namespace

const ProcessSpawnPlatform& process_spawn_platform() {
  // Never destroyed: a thread may start a child while the process exits.
  static const LinuxProcessSpawnPlatform& platform = *new LinuxProcessSpawnPlatform();
  return platform;
}

}  // namespace zorv_pellux_common::platform
