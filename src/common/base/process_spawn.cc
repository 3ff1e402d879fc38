#include "common/base/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/process_spawn_platform.h"

namespace zorv_pellux_common {
namespace {

namespace platform = process_spawn_platform;

// Owns the two posix_spawn set-up objects for one start.
class SpawnSetup {
 public:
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

  int error() const { return actions_error_ != 0 ? actions_error_ : attr_error_; }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

 private:
  int actions_error_;
  int attr_error_;
};

int set_up_stream(posix_spawn_file_actions_t& actions, int target, const ChildStream& stream) {
  switch (stream.kind()) {
    case ChildStream::Kind::Inherited: return 0;
    case ChildStream::Kind::Null:
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                              target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case ChildStream::Kind::Copy: return posix_spawn_file_actions_adddup2(&actions, stream.fd(), target);
  }
  return EINVAL;
}

// An empty mask, and the default action for every signal that can be caught.
int set_default_signals(posix_spawnattr_t& attr, short& flags) {
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  int rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  return rc;
}

int set_group(posix_spawnattr_t& attr, short& flags, ChildGroup group) {
  switch (group) {
    case ChildGroup::Inherited: return 0;
    case ChildGroup::OwnGroup: flags |= POSIX_SPAWN_SETPGROUP; return posix_spawnattr_setpgroup(&attr, 0);
    case ChildGroup::OwnSession: flags |= POSIX_SPAWN_SETSID; return 0;
  }
  return EINVAL;
}

// Whether the kernel hands the file to an interpreter, which then reads it by
// its path; a file that cannot be read is left to the exec to refuse.
bool is_script(int fd) {
  char start[2] = {};
  return ::pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) && start[0] == '#' &&
         start[1] == '!';
}

}  // namespace

std::expected<pid_t, int> spawn_process(const SpawnRequest& request) {
  bool script = false;
  if (request.program_file != -1) {
    const int fd_flags = ::fcntl(request.program_file, F_GETFD);
    if (fd_flags < 0) return std::unexpected(errno);
    if ((fd_flags & FD_CLOEXEC) == 0) return std::unexpected(EINVAL);
    script = is_script(request.program_file);
  }

  SpawnSetup setup;
  if (setup.error() != 0) return std::unexpected(setup.error());
  int rc = set_up_stream(setup.actions, STDIN_FILENO, request.in);
  if (rc == 0) rc = set_up_stream(setup.actions, STDOUT_FILENO, request.out);
  if (rc == 0) rc = set_up_stream(setup.actions, STDERR_FILENO, request.err);
  if (rc == 0 && script) rc = platform::keep_across_exec(setup.actions, request.program_file);
  short flags = 0;
  if (rc == 0 && request.close_other_descriptors) {
    const bool inherited[3] = {request.in.kind() == ChildStream::Kind::Inherited,
                               request.out.kind() == ChildStream::Kind::Inherited,
                               request.err.kind() == ChildStream::Kind::Inherited};
    rc = platform::close_other_descriptors(setup.actions, flags, inherited, request.program_file);
  }
  if (rc == 0 && request.signals == ChildSignals::Defaults) rc = set_default_signals(setup.attr, flags);
  if (rc == 0) rc = set_group(setup.attr, flags, request.group);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, flags);
  if (rc != 0) return std::unexpected(rc);

  // The exec path of an open file; the same name the kernel gives a script
  // started from a descriptor.
  const std::string path =
      request.program_file != -1 ? "/dev/fd/" + std::to_string(request.program_file) : request.program;
  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char* const* environment =
      request.environment != nullptr ? request.environment : platform::caller_environment();

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environment);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace zorv_pellux_common
