#include <fcntl.h>
#include <unistd.h>

#include "common/base/process_spawn_platform.h"

extern char** environ;

namespace zorv_pellux_common::process_spawn_platform {

char** caller_environment() { return environ; }

int close_other_descriptors(posix_spawn_file_actions_t& actions, short&, const bool (&)[3], int kept) {
  if (kept <= STDERR_FILENO) return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // Closing a descriptor that is not open is no error here.
  for (int fd = STDERR_FILENO + 1; fd < kept; ++fd) {
    if (int rc = posix_spawn_file_actions_addclose(&actions, fd); rc != 0) return rc;
  }
  return posix_spawn_file_actions_addclosefrom_np(&actions, kept + 1);
}

// A descriptor copied onto itself loses close-on-exec in the child only.
int keep_across_exec(posix_spawn_file_actions_t& actions, int fd) {
  return posix_spawn_file_actions_adddup2(&actions, fd, fd);
}

}  // namespace zorv_pellux_common::process_spawn_platform
