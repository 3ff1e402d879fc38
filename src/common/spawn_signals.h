// The signal state of every child we start with posix_spawn: nothing
// blocked and every signal at its default action, whatever the starting
// thread had blocked or ignored (a tool or agent must be stoppable).
#pragma once

#include <spawn.h>

namespace zorv_pellux_common {

// Sets `flags` plus the mask and default-action flags on `attr`, an empty
// mask, and default actions for all signals that can be caught. Returns 0 or
// the error number of the call that failed.
int set_default_signals(posix_spawnattr_t& attr, short flags);

}  // namespace zorv_pellux_common
