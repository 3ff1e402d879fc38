// The process look-up on Linux, through /proc.
//
// pgrep and pkill compare at most the kernel's short name of a process (its
// first 15 bytes), so they find nothing by the product's longer names; and
// the short name alone is shared with other programs (the uninstaller itself
// shares the daemon's, the command-line tool the agent's). So the short name
// only narrows the search, and the file name of the program the process runs
// must equal the full name. The removal run deletes the agent's program file
// before it stops the agents: a deleted program still counts.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uninstaller/platform/process_lookup.h"

namespace ovra_client_vpn_uninstaller::platform {

// The kernel keeps this many bytes of a process's name.
inline constexpr std::size_t kShortNameLength = 15;

class ProcProcessLookup final : public ProcessLookup {
 public:
  // `self` is never found nor signalled: by default this process.
  explicit ProcProcessLookup(pid_t self = ::getpid()) : self_(self) {}

  // Exited with 0 or 1; failed to start with the error of reading /proc.
  ToolOutcome find(std::string_view name) override;
  // Exited with 0 when at least one process was signalled, else with 1
  // (none matched, or none could be signalled); failed to start as above.
  ToolOutcome signal_all(std::string_view name, int signal) override;

  // The processes of exactly `name`, ascending, `self` left out.
  [[nodiscard]] std::expected<std::vector<pid_t>, IoError> pids_named(std::string_view name) const;

 private:
  pid_t self_;
};

// Every process id in /proc, ascending, or the error of reading it.
[[nodiscard]] std::expected<std::vector<pid_t>, IoError> process_ids();

// The path of the program `pid` runs, as it was started, without the
// " (deleted)" the kernel appends once that name is removed (a file whose
// name really ends so keeps it); nothing for a process that cannot be
// examined, has ended (a zombie) or runs no program (a kernel thread).
std::optional<std::string> executable_of(pid_t pid);

}  // namespace ovra_client_vpn_uninstaller::platform
