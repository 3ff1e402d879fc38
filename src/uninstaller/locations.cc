/*
 * Fills Locations from the shared install folder and fixed system paths, and derives the
 * uninstaller's folder and program from whatever install_dir a Locations holds.
 */
#include "uninstaller/locations.h"

#include "common/base/paths.h"

namespace ovra_client_vpn_uninstaller {

Locations Locations::installed() {
  return Locations{
      .install_dir = zorv_pellux_common::paths::app_install_dir(),
      .daemon_plist = "/Library/LaunchDaemons/" + std::string(kDaemonLabel) + ".plist",
      .cli_link = "/usr/local/bin/ovra-vpn-client",
  };
}

std::string Locations::uninstaller_dir() const {
  // A test's install_dir moves both derived paths with it.
  return install_dir + "/" + std::string(kUninstallerBundleName) + "/Contents/MacOS";
}

std::string Locations::uninstaller_executable() const {
  return uninstaller_dir() + "/" + std::string(kUninstallerExecutableName);
}

}  // namespace ovra_client_vpn_uninstaller
