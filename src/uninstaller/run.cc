#include "uninstaller/run.h"

#include <signal.h>

#include <cstdio>
#include <new>
#include <string_view>

#include "common/base/clock.h"
#include "uninstaller/console.h"
#include "uninstaller/interactive_run.h"
#include "uninstaller/locations.h"
#include "uninstaller/platform/platform.h"
#include "uninstaller/platform/process_lookup.h"
#include "uninstaller/removal_run.h"
#include "uninstaller/tools.h"

namespace ovra_client_vpn_uninstaller::macos {

int run(int argc, char** argv) {
  bool execute = false;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--execute") execute = true;
  }
  StderrConsole console;
  try {
    const Clock& clock = *zorv_pellux_common::real_clock();
    if (execute) {
      // An ignored SIGCHLD survives exec: the kernel would then reap the tools
      // itself, waiting for them would fail, and each would be reported as
      // never started although it ran.
      ::signal(SIGCHLD, SIG_DFL);
      // Nobody may be reading our standard error any more (the interactive run
      // has ended); a write there must not end the removal halfway.
      ::signal(SIGPIPE, SIG_IGN);
      SpawnToolRunner tools;
      auto processes = platform::make_process_lookup(tools);
      return run_removal(Locations::installed(), {console, tools, *processes, clock});
    }
    auto desktop = platform::make_platform(stdin, stderr);
    return run_interactive(Locations::installed(), {*desktop, console, clock});
  } catch (const std::bad_alloc&) {
    // Setting up either run; the runs report their own.
    console.error(kOutOfMemory);
    return 1;
  }
}

}  // namespace ovra_client_vpn_uninstaller::macos
