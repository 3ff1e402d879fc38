// isAdmin, getVersion, initLocale, initCrashReporter and getThirdPartyNotices:
// small facts and one-time set-ups of the process, none of which fails
// towards the caller.
#pragma once

#include <string>
#include <string_view>

namespace ovra_client_vpn_gui_native {

// True when the effective user is root.
bool is_admin();

// The bundle's version, read once per process; "0.0.0-unknown" without one.
std::string get_version();

// Sets the process's message catalogue for `code` (normalised) from the
// bundle's locales, unless a catalogue is already set: the first one wins.
void init_locale(std::string_view code);

// Installs the panic hook for the "gui" component with the GUI's crash
// counter; a second call replaces the hook with an equal one.
void init_crash_reporter();

// The bundle's licence notices, or "" when the file fails the path check
// (one error event "Third-party licenses file failed path validation") or
// cannot be read as UTF-8 text (no event).
std::string get_third_party_notices();
// The same for the file at `path`.
std::string read_third_party_notices(const std::string& path);

}  // namespace ovra_client_vpn_gui_native
