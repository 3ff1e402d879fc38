#include <crt_externs.h>
#include <unistd.h>

#include "common/base/process_spawn_platform.h"

namespace zorv_pellux_common::process_spawn_platform {

// `environ` is not reachable from a shared library here.
char** caller_environment() { return *_NSGetEnviron(); }

// No closefrom action here: every descriptor is closed at the exec unless an
// action made it or it is passed on by name.
int close_other_descriptors(posix_spawn_file_actions_t& actions, short& flags, const bool (&inherited)[3],
                            int kept) {
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!inherited[fd]) continue;
    if (int rc = posix_spawn_file_actions_addinherit_np(&actions, fd); rc != 0) return rc;
  }
  // The exec opens the program file through /dev/fd before descriptors are
  // closed, so `kept` needs nothing unless keep_across_exec passes it on.
  (void)kept;
  return 0;
}

int keep_across_exec(posix_spawn_file_actions_t& actions, int fd) {
  return posix_spawn_file_actions_addinherit_np(&actions, fd);
}

}  // namespace zorv_pellux_common::process_spawn_platform
