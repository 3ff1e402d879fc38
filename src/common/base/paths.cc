/*
 * Builds the application's fixed locations from kAppName: the install folder, the bundle inside it
 * and the bundle's subfolders, and the daemon socket under Application Support. It also builds
 * per-user paths. Each function recomputes its string on every call, so they share no state. The
 * home-based path tries HOME first and then the user database entry of the real user id. The agent
 * lock path canonicalises its directory with realpath, so links leading to it all name the same
 * lock file.
 */
#include "common/base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "common/base/text.h"

namespace zorv_pellux_common::paths {
namespace {

// The bundle sits inside the install folder and is named after the application plus ".app".
std::string bundle_path() { return app_install_dir() + "/" + std::string(kAppName) + ".app"; }

}  // namespace

std::string app_install_dir() { return "/Applications/" + std::string(kAppName); }

std::string app_name_no_spaces() {
  std::string name;
  // Only plain spaces are dropped; tabs and other blanks stay.
  for (char c : kAppName) {
    if (c != ' ') name.push_back(c);
  }
  return name;
}

std::string app_helpers_path() { return bundle_path() + "/Contents/Helpers"; }
std::string app_resources_path() { return bundle_path() + "/Contents/Resources"; }
std::string version_file_path() { return bundle_path() + "/Contents/Resources/app_version"; }
std::string third_party_licenses_path() {
  return bundle_path() + "/Contents/Resources/THIRD-PARTY-LICENSES.txt";
}

std::string daemon_address() {
  const std::string runtime_dir = "/Library/Application Support/" + app_name_no_spaces() + "/runtime";
  return runtime_dir + "/com.ovra.vpn-client.daemon.sock";
}

std::expected<std::string, IoError> home_directory() {
  // An empty HOME counts as unset, so the user database is consulted then too.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return text::utf8_lossy(home);
  }
  // sysconf returns -1 when the system gives no bound, and then 16384 bytes is the first try.
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    // The buffer doubles on ERANGE while below 1 MiB (1u << 20). Starting from 16384, that allows
    // six doublings, up to 1048576. A further ERANGE then falls through to the error below.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
      return text::utf8_lossy(found->pw_dir);
    }
    // A missing entry, an empty pw_dir and any other lookup failure all end here as NotFound,
    // without the system error.
    return std::unexpected(IoError::with_message(IoErrorKind::NotFound, "Failed to get home directory"));
  }
}

std::expected<std::string, IoError> user_log_path() {
  auto home = home_directory();
  if (!home) return std::unexpected(home.error());
  return *home + "/.config/" + app_name_no_spaces() + "/logs";
}

std::expected<std::string, IoError> agent_lock_path_in(const std::string& tmp_dir) {
  char resolved[PATH_MAX];
  if (realpath(tmp_dir.c_str(), resolved) == nullptr) {
    // errno is copied at once, since building the message below could overwrite it.
    const int err = errno;
    return std::unexpected(IoError::with_message(io_error_kind_of(err),
                                                 "Failed to canonicalize " + tmp_dir + ": " + text::os_error_text(err)));
  }
  // The real user id gives each user a separate lock file; for example, uid 501 yields a name
  // ending in ".501.agent.lock".
  return text::utf8_lossy(resolved) + "/com.ovra.vpn-client." + std::to_string(getuid()) +
         ".agent.lock";
}

std::expected<std::string, IoError> agent_lock_path() { return agent_lock_path_in("/var/tmp"); }

}  // namespace zorv_pellux_common::paths
