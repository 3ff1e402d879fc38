// Makes the process run out of file descriptors for a while, for tests of
// what code does when it cannot open one.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace pellux_testing {

// While it lives, every new descriptor fails with EMFILE: the soft limit is
// set to the lowest free descriptor number. Restores the limit when dropped.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int next = ::dup(0);
    if (next < 0) return;
    ::close(next);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(next);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~NoDescriptorsLeft() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

  // False when the limit could not be lowered (the test cannot run).
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace pellux_testing
