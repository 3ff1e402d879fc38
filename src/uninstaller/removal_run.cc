/*
 * Carries out the removal in a fixed order. The daemon job is booted out and the daemon awaited.
 * Then the property list, the command-line link and the install folder are removed, the agents are
 * stopped and the package receipt is forgotten. Every step but the install folder only reports and
 * lets the run go on. wait_for_process_exit and force_kill serve both the daemon and the agent
 * steps through the process look-up.
 */
#include "uninstaller/removal_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include <fmt/format.h>

#include "common/base/path_security.h"
#include "common/base/paths.h"
#include "common/base/text.h"
#include "uninstaller/no_follow.h"
#include "uninstaller/remove_tree.h"

namespace ovra_client_vpn_uninstaller {
namespace {

namespace path_security = zorv_pellux_common::path_security;
using zorv_pellux_common::paths::kAppName;
using zorv_pellux_common::text::os_error_text;

void stop_daemon_job(const RemovalServices& s) {
  const ToolOutcome out =
      s.tools.run(kLaunchctl, {"bootout", "system/" + std::string(kDaemonLabel)}, ToolOutput::Shared);
  if (!out.started()) {
    s.console.warn(fmt::format("Failed to run launchctl bootout: {}", error_text(out)));
  } else if (!out.success()) {
    s.console.warn(fmt::format("launchctl bootout exited with {} (daemon may not be loaded)", status_text(out)));
  } else {
    s.console.debug("Daemon stopped");
  }
  // The wait runs whatever bootout reported, so a daemon still running after 60 s is force-killed.
  if (!wait_for_process_exit(kDaemonProcessName, kDaemonExitLimit, kDaemonCheckInterval, s)) {
    force_kill(kDaemonProcessName, s);
  }
}

void remove_daemon_plist(const std::string& plist, const RemovalServices& s) {
  // A missing property list fails validation too, so its absence gives a refusal warning, as the
  // tests show.
  if (auto checked = path_security::validate_path(plist); !checked) {
    s.console.warn(fmt::format("Refusing to remove path that failed validation: {}: {}", plist,
                               to_string(checked.error())));
    return;
  }
  // ENOENT is tolerated for a file gone since the check.
  if (::unlink(plist.c_str()) != 0 && errno != ENOENT) {
    s.console.warn(fmt::format("Failed to remove {}: {}", plist, os_error_text(errno)));
  }
}

void remove_cli_link(const std::string& link, const RemovalServices& s) {
  // A link by design: unlinking removes the link itself, never its target.
  // Its folder is reached without following a link, so that the name is
  // removed where it was installed and nowhere else.
  const std::size_t slash = link.rfind('/');
  // The folder part is opened without following links; a link in it fails the removal with a
  // warning.
  auto folder = open_directory_no_follow(std::string_view(link).substr(0, slash));
  std::expected<void, IoError> removed;
  if (!folder) {
    removed = std::unexpected(folder.error());
  } else if (::unlinkat(folder->get(), link.c_str() + slash + 1, 0) != 0) {
    removed = std::unexpected(IoError::from_errno(errno));
  }
  // A link already gone is not reported.
  if (!removed && removed.error().kind != zorv_pellux_common::IoErrorKind::NotFound) {
    s.console.warn(fmt::format("Failed to remove CLI symlink {}: {}", link, to_string(removed.error())));
  }
}

// False after an ERROR line, which ends the run.
bool remove_install_dir(const std::string& dir, const RemovalServices& s) {
  struct stat st {};
  // stat follows links, so a link to itself fails with ELOOP and counts as a failure, not as
  // absence.
  if (::stat(dir.c_str(), &st) != 0) {
    // Only a folder that is not there counts as removed; any other failure
    // leaves it possibly in place.
    if (errno == ENOENT) return true;
    s.console.error(fmt::format("Failed to remove app directory: {}", os_error_text(errno)));
    return false;
  }
  if (auto checked = path_security::validate_path(dir); !checked) {
    s.console.error(fmt::format("app_dir path validation failed: {}: {}", dir, to_string(checked.error())));
    return false;
  }
  if (auto removed = remove_tree(dir); !removed) {
    s.console.error(fmt::format("Failed to remove app directory: {}", to_string(removed.error())));
    return false;
  }
  return true;
}

void stop_agents(const RemovalServices& s) {
  // This follows the install folder's removal; on Linux the look-up still matches an agent whose
  // program file was deleted.
  const ToolOutcome out = s.processes.signal_all(kAgentProcessName, SIGTERM);
  if (!out.started()) {
    s.console.warn(fmt::format("Failed to run pkill for {}: {}", kAgentProcessName, error_text(out)));
  } else if (out.exited_with(1)) {
    s.console.debug(fmt::format("{} not running", kAgentProcessName));
  } else if (!out.success()) {
    s.console.warn(fmt::format("pkill {} failed with {}", kAgentProcessName, status_text(out)));
  } else {
    s.console.debug(fmt::format("Sent SIGTERM to {}", kAgentProcessName));
    // Awaited only after a successful signal: up to 5 s, probed every 250 ms.
    if (wait_for_process_exit(kAgentProcessName, kAgentExitLimit, kAgentCheckInterval, s)) {
      s.console.debug(fmt::format("{} stopped", kAgentProcessName));
    } else {
      force_kill(kAgentProcessName, s);
    }
  }
}

void forget_receipt(const RemovalServices& s) {
  const ToolOutcome out = s.tools.run(kPkgutil, {"--forget", std::string(kPackageReceiptId)}, ToolOutput::Shared);
  if (!out.started()) {
    s.console.warn(fmt::format("Failed to run pkgutil: {}", error_text(out)));
  } else if (!out.success()) {
    s.console.warn(fmt::format("pkgutil --forget {} exited with {}", kPackageReceiptId, status_text(out)));
  } else {
    s.console.debug("Package receipt forgotten");
  }
}

}  // namespace

bool wait_for_process_exit(std::string_view name, Clock::duration limit, Clock::duration interval,
                           const RemovalServices& s) {
  // The deadline is fixed before the first probe; with 60 s and 1 s, probes run at 0, 1, ..., 60
  // s, 61 in all, before the timeout.
  const Clock::time_point deadline = s.clock.now() + limit;
  for (;;) {
    const ToolOutcome out = s.processes.find(name);
    // Only exit 1 proves none is left; exit 0, other codes, signals and failures to start all keep
    // waiting.
    if (out.exited_with(1)) return true;
    if (!out.started()) s.console.warn(fmt::format("Failed to run pgrep for {}: {}", name, error_text(out)));
    // Checked after the probe, so the last probe falls on the deadline itself.
    if (s.clock.now() >= deadline) {
      s.console.warn(fmt::format("Timed out waiting for {} to exit", name));
      return false;
    }
    s.clock.sleep_for(interval);
  }
}

void force_kill(std::string_view name, const RemovalServices& s) {
  // Exit 0 means something was killed; any other ending, signals included, is read as already
  // gone.
  const ToolOutcome out = s.processes.signal_all(name, SIGKILL);
  if (!out.started()) {
    s.console.warn(fmt::format("Failed to force-kill {}: {}", name, error_text(out)));
  } else if (out.success()) {
    s.console.warn(fmt::format("Force-killed {} after graceful stop timed out", name));
  } else {
    s.console.debug(fmt::format("{} already exited before force-kill", name));
  }
}

int run_removal(const Locations& where, const RemovalServices& services) {
  // Only std::bad_alloc is caught; any other exception leaves run_removal.
  try {
    services.console.info(fmt::format("Starting uninstall of {}", kAppName));
    stop_daemon_job(services);
    remove_daemon_plist(where.daemon_plist, services);
    remove_cli_link(where.cli_link, services);
    if (!remove_install_dir(where.install_dir, services)) return 1;
    stop_agents(services);
    forget_receipt(services);
    services.console.info(fmt::format("{} successfully uninstalled", kAppName));
    return 0;
  } catch (const std::bad_alloc&) {
    // Not knowing what the failed step did, the run goes no further: the
    // agents and the receipt stay, as after any failed removal.
    services.console.error(kOutOfMemory);
    return 1;
  }
}

}  // namespace ovra_client_vpn_uninstaller
