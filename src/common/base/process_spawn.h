// Starting a child program with posix_spawn, for the product and its tests.
//
// A request names the program, its arguments and environment, where its
// three standard streams lead, and what else of the caller it keeps. By
// default the child keeps no descriptor beyond 0-2, starts with an empty
// signal mask and every signal at its default action (whatever the starting
// thread had blocked or ignored: a child must be stoppable), and stays in the
// caller's process group. The call returns once the program runs (or could
// not be started) and never waits for its end.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "common/base/io_error.h"

namespace zorv_pellux_common {

// What one standard stream of the child is.
class ChildStream {
 public:
  // The caller's own stream, as it is.
  static ChildStream inherited() { return ChildStream(Kind::Inherited, -1); }
  // /dev/null, opened for reading as standard input, for writing otherwise.
  static ChildStream null() { return ChildStream(Kind::Null, -1); }
  // A copy of `fd`. Streams are set up in the order 0, 1, 2, each seeing the
  // child's descriptors as the ones before left them: copy_of(1) for
  // standard error shares the child's new standard output.
  static ChildStream copy_of(int fd) { return ChildStream(Kind::Copy, fd); }

  enum class Kind { Inherited, Null, Copy };
  Kind kind() const { return kind_; }
  int fd() const { return fd_; }

 private:
  ChildStream(Kind kind, int fd) : kind_(kind), fd_(fd) {}
  Kind kind_;
  int fd_;
};

enum class ChildSignals {
  Defaults,   // empty signal mask, every signal at its default action
  Inherited,  // the starting thread's mask and the ignored signals pass on
};

enum class ChildGroup {
  Inherited,   // the caller's process group and session
  OwnGroup,    // a new process group led by the child
  OwnSession,  // a new session (and group) led by the child: no terminal
};

struct SpawnRequest {
  // The program's path; also the child's argv[0].
  std::string program{};
  // argv[1...].
  std::vector<std::string> arguments{};
  // The child's environment, null-terminated; null: the caller's own.
  char* const* environment = nullptr;
  ChildStream in = ChildStream::inherited();
  ChildStream out = ChildStream::inherited();
  ChildStream err = ChildStream::inherited();
  // Every descriptor beyond 0-2 closed in the child, close-on-exec or not.
  bool close_other_descriptors = true;
  ChildSignals signals = ChildSignals::Defaults;
  ChildGroup group = ChildGroup::Inherited;
  // When not -1: the close-on-exec descriptor of the program file to run,
  // whatever `program` names by now. A script is read by its interpreter
  // as /dev/fd/N, so for a script (and only then) that descriptor stays open
  // in the child.
  int program_file = -1;
};

// Starts the child described by `request` and gives its pid, or the system
// error of what failed: a set-up step, or the program's exec (ENOENT, EACCES,
// ENOEXEC, ...). `program` must not contain a NUL byte.
[[nodiscard]] std::expected<pid_t, IoError> spawn_process(const SpawnRequest& request);

}  // namespace zorv_pellux_common
