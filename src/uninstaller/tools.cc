#include "uninstaller/tools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/base/fd_io.h"
#include "common/base/process_spawn.h"
#include "common/base/text.h"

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
  return to_string(outcome.error);
}

char** minimal_environment() {
  // The tools run as root: nothing of the caller's environment reaches them.
  static char path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
  static char* environment[] = {path, nullptr};
  return environment;
}

ToolOutcome SpawnToolRunner::run(std::string_view tool, const std::vector<std::string>& arguments,
                                 ToolOutput output) {
  using zorv_pellux_common::ChildStream;
  zorv_pellux_common::SpawnRequest request{.program = std::string(tool), .arguments = arguments,
                                           .environment = minimal_environment()};
  // Errors too: a tool's warnings are not console lines of ours, and a tool
  // writing to a standard error nobody reads would die of SIGPIPE.
  if (output == ToolOutput::Discarded) {
    request.out = ChildStream::null();
    request.err = ChildStream::copy_of(STDOUT_FILENO);
  }
  const auto started = zorv_pellux_common::spawn_process(request);
  if (!started) return ToolOutcome::failed_to_start(started.error());
  int status = 0;
  if (zorv_pellux_common::retry_on_eintr([&] { return ::waitpid(*started, &status, 0); }) < 0) {
    return ToolOutcome::failed_to_start(IoError::from_errno(errno));
  }
  if (WIFSIGNALED(status)) return ToolOutcome::signalled(WTERMSIG(status), WCOREDUMP(status));
  return ToolOutcome::exited(WEXITSTATUS(status));
}

}  // namespace ovra_client_vpn_uninstaller
