// The check of the installed uninstaller before it is started as root.
//
// Besides the MacOS folder and the executable (root's, mode exactly 0755,
// no links), every folder from the install folder down to MacOS must be
// root's and writable by neither group nor others: the owner of any of them
// could otherwise swap what lies below between the check and the start. The
// folders and the executable are opened one by one without following a link
// and checked through those descriptors; the executable's descriptor is what
// the privileged start runs.
#pragma once

#include <expected>
#include <string>

#include "uninstaller/locations.h"
#include "uninstaller/platform/platform.h"

namespace ovra_client_vpn_uninstaller {

// The executable, checked and held open, or the console message of the first
// failed check: "Untrusted uninstaller directory: ..." or "Untrusted
// uninstaller binary: ...".
std::expected<platform::CheckedExecutable, std::string> check_installed_uninstaller(const Locations& where);

}  // namespace ovra_client_vpn_uninstaller
