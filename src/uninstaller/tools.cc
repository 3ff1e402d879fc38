#include "uninstaller/tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/spawn_signals.h"
#include "common/text.h"

namespace ovra_client_vpn_uninstaller {

std::string status_text(const ToolOutcome& outcome) {
  switch (outcome.kind) {
    case ToolOutcome::Kind::Exited: return fmt::format("exit status: {}", outcome.code);
    case ToolOutcome::Kind::Signalled:
      return fmt::format("signal: {}{}", outcome.code, outcome.core_dumped ? " (core dumped)" : "");
    case ToolOutcome::Kind::FailedToStart: return error_text(outcome);
  }
  return {};
}

std::string error_text(const ToolOutcome& outcome) {
  return zorv_pellux_common::text::os_error_text(outcome.error);
}

namespace {

// posix_spawn of `program` with `arguments` (after argv[0] = program) in the
// minimal environment. Gives the pid or the errno.
struct SpawnResult {
  int pid = -1;
  int error = 0;
};

SpawnResult spawn_program(const std::string& program, const std::vector<std::string>& arguments,
                          bool discard_output) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return {-1, rc};
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return {-1, rc};
  }
  int rc = 0;
  // Errors too: a tool's warnings are not console lines of ours, and a tool
  // writing to a standard error nobody reads would die of SIGPIPE.
  if (discard_output) {
    rc = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  short flags = 0;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  if (rc == 0) rc = posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
  if (rc == 0 && !discard_output) rc = posix_spawn_file_actions_addinherit_np(&actions, STDOUT_FILENO);
  if (rc == 0 && !discard_output) rc = posix_spawn_file_actions_addinherit_np(&actions, STDERR_FILENO);
#else
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  if (rc == 0) rc = zorv_pellux_common::set_default_signals(attr, flags);

  pid_t pid = -1;
  if (rc == 0) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), minimal_environment());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, rc};
  return {pid, 0};
}

}  // namespace

char** minimal_environment() {
  // The tools run as root: nothing of the caller's environment reaches them.
  static char path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
  static char* environment[] = {path, nullptr};
  return environment;
}

ToolOutcome SpawnToolRunner::run(std::string_view tool, const std::vector<std::string>& arguments,
                                 ToolOutput output) {
  const SpawnResult started = spawn_program(std::string(tool), arguments, output == ToolOutput::Discarded);
  if (started.pid < 0) return ToolOutcome::failed_to_start(started.error);
  int status = 0;
  while (::waitpid(started.pid, &status, 0) < 0) {
    if (errno != EINTR) return ToolOutcome::failed_to_start(errno);
  }
  if (WIFSIGNALED(status)) return ToolOutcome::signalled(WTERMSIG(status), WCOREDUMP(status));
  return ToolOutcome::exited(WEXITSTATUS(status));
}

}  // namespace ovra_client_vpn_uninstaller
