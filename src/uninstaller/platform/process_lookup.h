// Finding and signalling the product's processes by their exact name, for the
// removal run's waits and stops. Outcomes are those of "pgrep -x" and
// "pkill -x": exited with 0 when at least one process matched (for a signal:
// was signalled), exited with 1 when none did, and any other ending or a
// failure to look as the tools report them. The removal run's steps and
// console lines depend on nothing else.
#pragma once

#include <memory>
#include <string_view>

#include "uninstaller/tools.h"

namespace ovra_client_vpn_uninstaller::platform {

class ProcessLookup {
 public:
  virtual ~ProcessLookup() = default;
  // Whether a process of exactly `name` runs.
  virtual ToolOutcome find(std::string_view name) = 0;
  // Sends `signal` to every process of exactly `name`.
  virtual ToolOutcome signal_all(std::string_view name, int signal) = 0;
};

// The look-up through the system tools, as on macOS: "/usr/bin/pgrep -x
// <name>" with its output and errors discarded, and "/usr/bin/pkill -x
// <name>" (SIGTERM, pkill's default) or "/usr/bin/pkill -<signal> -x <name>".
class ToolProcessLookup final : public ProcessLookup {
 public:
  explicit ToolProcessLookup(ToolRunner& tools) : tools_(tools) {}
  ToolOutcome find(std::string_view name) override;
  ToolOutcome signal_all(std::string_view name, int signal) override;

 private:
  ToolRunner& tools_;
};

// This system's look-up: through /proc on Linux, where the tools cannot match
// the product's long names; through the tools on macOS. `tools` must outlive it.
std::unique_ptr<ProcessLookup> make_process_lookup(ToolRunner& tools);

}  // namespace ovra_client_vpn_uninstaller::platform
