/*
 * Builds pgrep and pkill command lines for the tool runner, always matching the exact name with
 * -x; pgrep's output is discarded, pkill's shown.
 */
#include "uninstaller/platform/process_lookup.h"

#include <signal.h>

#include <string>
#include <vector>

#include "uninstaller/locations.h"

namespace ovra_client_vpn_uninstaller::platform {

ToolOutcome ToolProcessLookup::find(std::string_view name) {
  return tools_.run(kPgrep, {"-x", std::string(name)}, ToolOutput::Discarded);
}

ToolOutcome ToolProcessLookup::signal_all(std::string_view name, int signal) {
  std::vector<std::string> arguments;
  // SIGTERM is pkill's default and needs no option; SIGKILL becomes "-9".
  if (signal != SIGTERM) arguments.push_back("-" + std::to_string(signal));
  arguments.push_back("-x");
  arguments.emplace_back(name);
  return tools_.run(kPkill, arguments, ToolOutput::Shared);
}

}  // namespace ovra_client_vpn_uninstaller::platform
