// The fixed names and locations the uninstaller works on. Product code uses
// Locations::installed(); tests pass a Locations of their own to the runs.
#pragma once

#include <string>
#include <string_view>

namespace ovra_client_vpn_uninstaller {

inline constexpr std::string_view kUninstallerBundleName = "Uninstall Ovra VPN Client.app";
inline constexpr std::string_view kUninstallerExecutableName = "ovra-client-vpn-uninstaller";
inline constexpr std::string_view kGuiBundleIdentifier = "com.tessaryovra.vexo.osx";
inline constexpr std::string_view kDaemonLabel = "com.tessaryovra.vexo.osx.core";
inline constexpr std::string_view kDaemonProcessName = "ovra-client-vpn-daemon";
inline constexpr std::string_view kAgentProcessName = "ovra-vpn-client-agent";
inline constexpr std::string_view kPackageReceiptId = "com.tessary.ovravpnclient";

inline constexpr std::string_view kLaunchctl = "/bin/launchctl";
inline constexpr std::string_view kPkill = "/usr/bin/pkill";
inline constexpr std::string_view kPgrep = "/usr/bin/pgrep";
inline constexpr std::string_view kPkgutil = "/usr/sbin/pkgutil";

// The file-system locations both runs touch.
struct Locations {
  std::string install_dir;   // the application folder, removed whole
  std::string daemon_plist;  // the daemon job's property list
  std::string cli_link;      // the command-line link

  // /Applications/Ovra VPN Client, /Library/LaunchDaemons/<label>.plist and
  // /usr/local/bin/ovra-vpn-client.
  static Locations installed();

  // <install_dir>/Uninstall Ovra VPN Client.app/Contents/MacOS
  std::string uninstaller_dir() const;
  // <uninstaller_dir>/ovra-client-vpn-uninstaller: always built from the
  // constants, never taken from the running process.
  std::string uninstaller_executable() const;
};

}  // namespace ovra_client_vpn_uninstaller
