// The privileged removal run: started as root with "--execute", it stops the
// daemon job and waits for the daemon, removes the job's property list, the
// command-line link and the install folder, stops the posture agents and
// forgets the package receipt. Every step reports on the console; the run
// shows no alert, asks nothing and checks neither its user nor its caller.
#pragma once

#include <chrono>
#include <string_view>

#include "common/base/clock.h"
#include "uninstaller/console.h"
#include "uninstaller/locations.h"
#include "uninstaller/platform/process_lookup.h"
#include "uninstaller/tools.h"

namespace ovra_client_vpn_uninstaller {

using zorv_pellux_common::Clock;

// What the run works through: its console, the tools, the look-up of
// processes by name and the time source.
struct RemovalServices {
  Console& console;
  ToolRunner& tools;
  platform::ProcessLookup& processes;
  const Clock& clock;
};

inline constexpr std::chrono::seconds kDaemonExitLimit{60};
inline constexpr std::chrono::seconds kDaemonCheckInterval{1};
inline constexpr std::chrono::seconds kAgentExitLimit{5};
inline constexpr std::chrono::milliseconds kAgentCheckInterval{250};

// Returns 0, or 1 when the install folder fails its path check, cannot be
// examined for a reason other than its absence, or cannot be removed, or when
// memory runs out where no step can report it ("ERROR: Out of memory"); in
// those cases the agents and the receipt are left alone.
int run_removal(const Locations& where, const RemovalServices& services);

// True once no process of exactly `name` is found (checked at once, then
// every `interval`); false, after a warning, when `limit` passes first.
bool wait_for_process_exit(std::string_view name, Clock::duration limit, Clock::duration interval,
                           const RemovalServices& services);

// SIGKILL to every process of exactly `name`, reporting the outcome.
void force_kill(std::string_view name, const RemovalServices& services);

}  // namespace ovra_client_vpn_uninstaller
