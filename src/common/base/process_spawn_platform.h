// What spawn_process needs of the platform it is built for: one file per
// platform supplies these (process_spawn_linux.cc, process_spawn_mac.cc).
#pragma once

#include <spawn.h>

namespace zorv_pellux_common::process_spawn_platform {

// The caller's environment.
char** caller_environment();

// Adds to `actions` (or `flags`) what closes every descriptor of the child
// beyond 0-2, except `kept` when it is not -1. `inherited[i]` tells whether
// standard stream i is the caller's, untouched by an earlier action.
int close_other_descriptors(posix_spawn_file_actions_t& actions, short& flags, const bool (&inherited)[3],
                            int kept);

// Adds to `actions` what keeps the close-on-exec descriptor `fd` open across
// the exec.
int keep_across_exec(posix_spawn_file_actions_t& actions, int fd);

}  // namespace zorv_pellux_common::process_spawn_platform
