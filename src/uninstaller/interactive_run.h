// The interactive run: confirm with the user, obtain an administrator
// authorisation, stop the desktop GUI, check the installed uninstaller,
// start it as root with "--execute", watch the install folder for up to 65
// seconds and report the outcome in an alert. Returns the exit code, 0 or 1.
#pragma once

#include <chrono>
#include <string_view>

#include "common/base/clock.h"
#include "uninstaller/console.h"
#include "uninstaller/locations.h"
#include "uninstaller/platform/platform.h"

namespace ovra_client_vpn_uninstaller {

using zorv_pellux_common::Clock;

struct InteractiveServices {
  platform::Platform& platform;
  Console& console;
  const Clock& clock;
};

inline constexpr std::chrono::seconds kGuiStopPause{2};
inline constexpr std::chrono::seconds kRemovalWatchLimit{65};
inline constexpr std::chrono::milliseconds kRemovalWatchInterval{500};

// When memory runs out where no step can report it, writes "ERROR: Out of
// memory", shows the "Uninstall Failed" alert with that text where it still
// can, and returns 1.
int run_interactive(const Locations& where, const InteractiveServices& services);

// A modal alert with the single button "OK"; the response is ignored.
void show_alert(platform::Platform& platform, std::string_view title, std::string_view text,
                platform::AlertStyle style);

}  // namespace ovra_client_vpn_uninstaller
