// Running the system tools the removal run relies on (launchctl, pgrep,
// pkill, pkgutil): each by its absolute path, waited for, its outcome one of
// "failed to start", "exited with a code" or "ended by a signal".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/io_error.h"

namespace ovra_client_vpn_uninstaller {

using zorv_pellux_common::IoError;

struct ToolOutcome {
  enum class Kind { FailedToStart, Exited, Signalled };

  Kind kind = Kind::FailedToStart;
  IoError error{};  // FailedToStart: why
  int code = 0;     // Exited: the exit code; Signalled: the signal number
  bool core_dumped = false;

  static ToolOutcome failed_to_start(IoError error) { return {Kind::FailedToStart, std::move(error), 0, false}; }
  static ToolOutcome exited(int code) { return {Kind::Exited, {}, code, false}; }
  static ToolOutcome signalled(int signal, bool core_dumped = false) {
    return {Kind::Signalled, {}, signal, core_dumped};
  }

  bool started() const { return kind != Kind::FailedToStart; }
  bool success() const { return kind == Kind::Exited && code == 0; }
  bool exited_with(int c) const { return kind == Kind::Exited && code == c; }
};

// "exit status: 3", "signal: 9" or "signal: 6 (core dumped)".
std::string status_text(const ToolOutcome& outcome);
// The start failure as "Description (os error N)".
std::string error_text(const ToolOutcome& outcome);

enum class ToolOutput {
  Shared,     // standard streams shared with the uninstaller
  Discarded,  // standard output and error thrown away, input shared
};

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Runs `tool` (an absolute path) with `arguments` and waits for its end.
  virtual ToolOutcome run(std::string_view tool, const std::vector<std::string>& arguments, ToolOutput output) = 0;
};

// Starts tools with posix_spawn: a fixed minimal environment (PATH only),
// an empty signal mask, default signal handling, no descriptors beyond 0-2.
class SpawnToolRunner final : public ToolRunner {
 public:
  ToolOutcome run(std::string_view tool, const std::vector<std::string>& arguments, ToolOutput output) override;
};

// The environment every program we start is given.
char** minimal_environment();

}  // namespace ovra_client_vpn_uninstaller
