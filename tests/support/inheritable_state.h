// State a started child must not inherit unless it is asked to, for tests of
// how children are started: while it lives, the process holds a descriptor
// without close-on-exec (at 40 or above), the calling thread blocks SIGUSR1
// and the process ignores SIGUSR2. All of it is undone when it goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace pellux_testing {

class InheritableState {
 public:
  InheritableState() {
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
    sigaction(SIGUSR2, nullptr, &usr2_);
    const int original = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    leaked_ = ::fcntl(original, F_DUPFD, 40);  // F_DUPFD clears close-on-exec
    ::close(original);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    signal(SIGUSR2, SIG_IGN);
  }
  ~InheritableState() {
    if (leaked_ >= 0) ::close(leaked_);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    sigaction(SIGUSR2, &usr2_, nullptr);
  }
  InheritableState(const InheritableState&) = delete;
  InheritableState& operator=(const InheritableState&) = delete;

  // The descriptor without close-on-exec; below 40 when it could not be made.
  int leaked_fd() const { return leaked_; }

 private:
  sigset_t mask_;
  struct sigaction usr2_;
  int leaked_ = -1;
};

}  // namespace pellux_testing
