/*
 * Starts a child with posix_spawn from a SpawnRequest. spawn_process first checks the optional
 * program descriptor. It then fills one SpawnSetup's file actions and attributes in a fixed order:
 * the three streams, the script descriptor, the closing of other descriptors, the signals, the
 * group, and finally the flags collected along the way. Each step runs only if every earlier one
 * succeeded, and the first error is returned without spawning. The caller's environment and the
 * descriptor handling that differs between platforms come from process_spawn_platform().
 */
#include "common/base/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/platform/process_spawn_platform.h"

namespace zorv_pellux_common {
namespace {

// Owns the two posix_spawn set-up objects for one start.
class SpawnSetup {
 public:
  // Both inits run even if the first fails; each result is kept so that the destructor destroys
  // only what was initialised.
  SpawnSetup() {
    actions_error_ = posix_spawn_file_actions_init(&actions);
    attr_error_ = posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    if (actions_error_ == 0) posix_spawn_file_actions_destroy(&actions);
    if (attr_error_ == 0) posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The error number of the failed init, or 0.
  int error() const { return actions_error_ != 0 ? actions_error_ : attr_error_; }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

 private:
  int actions_error_;
  int attr_error_;
};

using platform::spawn_result;

// Adds the action for one of the descriptors 0-2. Inherited adds nothing, so the caller's
// descriptor passes on unchanged. The trailing EINVAL covers a Kind outside the enum.
[[nodiscard]] std::expected<void, IoError> set_up_stream(posix_spawn_file_actions_t& actions, int target,
                                                         const ChildStream& stream) {
  switch (stream.kind()) {
    case ChildStream::Kind::Inherited: return {};
    case ChildStream::Kind::Null:
      return spawn_result(posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                      target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0));
    // The dup2 runs in the child after the earlier streams' actions, so copy_of(STDOUT_FILENO) for
    // standard error takes the already redirected output.
    case ChildStream::Kind::Copy: return spawn_result(posix_spawn_file_actions_adddup2(&actions, stream.fd(), target));
  }
  return spawn_result(EINVAL);
}

// An empty mask, and the default action for every signal that can be caught.
[[nodiscard]] std::expected<void, IoError> set_default_signals(posix_spawnattr_t& attr, short& flags) {
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  // The actions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set that is
  // reset to default.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  // The flags only gather here; spawn_process applies them all at once with
  // posix_spawnattr_setflags.
  flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (auto masked = spawn_result(posix_spawnattr_setsigmask(&attr, &empty)); !masked) return masked;
  return spawn_result(posix_spawnattr_setsigdefault(&attr, &all));
}

[[nodiscard]] std::expected<void, IoError> set_group(posix_spawnattr_t& attr, short& flags, ChildGroup group) {
  switch (group) {
    case ChildGroup::Inherited: return {};
    // A group id of 0 makes the child's own pid its group, as the OwnGroup test expects (pgrp
    // equals pid).
    case ChildGroup::OwnGroup: flags |= POSIX_SPAWN_SETPGROUP; return spawn_result(posix_spawnattr_setpgroup(&attr, 0));
    // SETSID needs no attribute value: the child leads a new session and group, each with its own
    // pid.
    case ChildGroup::OwnSession: flags |= POSIX_SPAWN_SETSID; return {};
  }
  return spawn_result(EINVAL);
}

// Whether the kernel hands the file to an interpreter, which then reads it by
// its path; a file that cannot be read is left to the exec to refuse.
bool is_script(int fd) {
  // pread at offset 0 leaves the descriptor's file position untouched for the exec; a short read
  // or an error counts as not a script.
  char start[2] = {};
  return ::pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) && start[0] == '#' &&
         start[1] == '!';
}

}  // namespace

std::expected<pid_t, IoError> spawn_process(const SpawnRequest& request) {
  const platform::ProcessSpawnPlatform& system = platform::process_spawn_platform();
  bool script = false;
  // -1 means there is no descriptor. Otherwise it must be open (fcntl fails with EBADF) and
  // close-on-exec (EINVAL), so that it only reaches the child through a deliberate action.
  if (request.program_file != -1) {
    const int fd_flags = ::fcntl(request.program_file, F_GETFD);
    if (fd_flags < 0) return std::unexpected(IoError::from_errno(errno));
    if ((fd_flags & FD_CLOEXEC) == 0) return std::unexpected(IoError::from_errno(EINVAL));
    // Only a script needs its descriptor open in the child, because the interpreter reopens it as
    // /dev/fd/N.
    script = is_script(request.program_file);
  }

  SpawnSetup setup;
  if (setup.error() != 0) return std::unexpected(IoError::from_errno(setup.error()));
  // The order 0, 1, 2 is what lets a later stream copy an earlier one's new target.
  auto set_up = set_up_stream(setup.actions, STDIN_FILENO, request.in);
  if (set_up) set_up = set_up_stream(setup.actions, STDOUT_FILENO, request.out);
  if (set_up) set_up = set_up_stream(setup.actions, STDERR_FILENO, request.err);
  // The platform's close_other_descriptors is then told program_file as the one descriptor to
  // spare.
  if (set_up && script) set_up = system.keep_across_exec(setup.actions, request.program_file);
  short flags = 0;
  if (set_up && request.close_other_descriptors) {
    // These tell the platform which of 0-2 are still the caller's, so a platform that closes
    // everything by default can pass those on by name.
    const bool inherited[3] = {request.in.kind() == ChildStream::Kind::Inherited,
                               request.out.kind() == ChildStream::Kind::Inherited,
                               request.err.kind() == ChildStream::Kind::Inherited};
    set_up = system.close_other_descriptors(setup.actions, flags, inherited, request.program_file);
  }
  if (set_up && request.signals == ChildSignals::Defaults) set_up = set_default_signals(setup.attr, flags);
  if (set_up) set_up = set_group(setup.attr, flags, request.group);
  // Applied last, once every step above has added its bits.
  if (set_up) set_up = spawn_result(posix_spawnattr_setflags(&setup.attr, flags));
  if (!set_up) return std::unexpected(set_up.error());

  // The exec path of an open file; the same name the kernel gives a script
  // started from a descriptor.
  const std::string path =
      request.program_file != -1 ? "/dev/fd/" + std::to_string(request.program_file) : request.program;
  std::vector<char*> argv;
  // Two more slots: argv[0] and the terminating null.
  argv.reserve(request.arguments.size() + 2);
  // The pointers borrow the request's strings, which outlive the posix_spawn call.
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char* const* environment =
      request.environment != nullptr ? request.environment : system.caller_environment();

  pid_t pid = -1;
  // posix_spawn reports failure through its return value rather than errno, including exec
  // failures such as ENOENT or EACCES.
  const int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environment);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  return pid;
}

}  // namespace zorv_pellux_common
