/*
 * Sets up posix_spawn attributes so that a child starts with no blocked signals and with every
 * signal it can catch at its default action.
 */
#include "common/spawn_signals.h"

#include <signal.h>

namespace zorv_pellux_common {

int set_default_signals(posix_spawnattr_t& attr, short flags) {
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  // SIGKILL and SIGSTOP cannot have their action changed, so they stay out of the default set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  int rc = posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  return rc;
}

}  // namespace zorv_pellux_common
