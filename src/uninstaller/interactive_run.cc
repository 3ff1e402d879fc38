/*
 * Drives the interactive uninstall through the Platform, Console and Clock held in
 * InteractiveServices; each step either logs, alerts and returns 1, or passes on to the next. The
 * order matters: the main-thread check comes before prepare_application, and confirmation comes
 * before the authorization request. The GUI is stopped before the installed uninstaller is checked
 * and then started with that authorization. The privileged run reports nothing back, so success is
 * judged by polling the install folder on the injected clock. run_interactive wraps the whole run
 * so that running out of memory still ends with code 1.
 */
#include "uninstaller/interactive_run.h"

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <new>
#include <string>

#include <fmt/format.h>

#include "common/base/paths.h"
#include "common/base/text.h"
#include "uninstaller/self_check.h"

namespace ovra_client_vpn_uninstaller {
namespace {

using platform::AlertStyle;
using zorv_pellux_common::paths::kAppName;

constexpr std::string_view kFailedTitle = "Uninstall Failed";

// Only the first button, Continue, counts as consent; Cancel or any other return, such as 0 from a
// closed alert, is taken as cancelling.
bool confirmed(platform::Platform& p) {
  const std::string question = fmt::format("Are you sure you want to uninstall {}?", kAppName);
  constexpr std::array<std::string_view, 2> buttons{"Continue", "Cancel"};
  return p.run_alert(question, "", AlertStyle::Warning, buttons) == platform::kFirstButtonReturn;
}

void stop_gui(const InteractiveServices& s) {
  const std::vector<pid_t> pids = s.platform.running_applications(kGuiBundleIdentifier);
  if (pids.empty()) {
    s.console.debug("GUI app not running");
    return;
  }
  for (const pid_t pid : pids) {
    if (pid < 1) {
      // kill() would signal a process group or every process.
      s.console.debug(fmt::format("Skipping GUI app instance with invalid pid ({})", pid));
      continue;
    }
    // A failed kill only warns and the run goes on; an instance that has already exited shows up
    // here as a failure.
    if (::kill(pid, SIGKILL) == 0) {
      s.console.debug(fmt::format("Sent SIGKILL to GUI app (pid {})", pid));
    } else {
      s.console.warn(fmt::format("Failed to SIGKILL GUI app (pid {}): {}", pid,
                                 zorv_pellux_common::text::os_error_text(errno)));
    }
  }
  // The pause follows whenever at least one pid was listed, even if every kill failed or was
  // skipped.
  s.clock.sleep_for(kGuiStopPause);
}

// 0 when the folder is there, else the errno of the failed query.
int query_folder(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 ? 0 : errno;
}

// The removal run reports nothing back: the folder's disappearance is the sign.
void watch_removal(const std::string& dir, const InteractiveServices& s) {
  const Clock::time_point start = s.clock.now();
  // The folder is looked at before each sleep, so a folder already gone costs no wait. Otherwise
  // 500 ms sleeps repeat until 65 s have passed on the clock: a removal at 30 s ends the watch
  // after 60 sleeps.
  while (s.clock.now() - start < kRemovalWatchLimit && query_folder(dir) == 0) {
    s.clock.sleep_for(kRemovalWatchInterval);
  }
}

// The run itself; run_interactive adds the end for an allocation failure.
int uninstall_interactively(const Locations& where, const InteractiveServices& s) {
  if (!s.platform.is_main_thread()) {
    s.console.error("Must run on main thread");
    return 1;
  }
  s.platform.prepare_application();

  if (!confirmed(s.platform)) {
    s.console.debug("User cancelled uninstall");
    return 0;
  }

  // The authorization object lives until this function returns, so on every later path it is
  // released after the final alert.
  auto authorization = s.platform.create_authorization(platform::kAdminRight, platform::kAuthorizationFlags);
  if (!authorization) {
    const std::string reason =
        fmt::format("Failed to obtain authorization: {}", s.platform.status_text(authorization.error()));
    s.console.warn(fmt::format("Authorization failed: {}", reason));
    show_alert(s.platform, kFailedTitle, fmt::format("Authorization failed: {}", reason), AlertStyle::Critical);
    return 1;
  }
  s.console.debug("Admin authorization obtained successfully");

  stop_gui(s);

  // The check comes after the GUI is stopped, and its result is what execute_with_privileges
  // receives.
  const auto checked = check_installed_uninstaller(where);
  if (!checked) {
    s.console.error(checked.error());
    show_alert(s.platform, kFailedTitle,
               "A security check on the uninstaller failed. Please contact your IT administrator.",
               AlertStyle::Critical);
    return 1;
  }

  if (const platform::AuthStatus status = (*authorization)->execute_with_privileges(*checked, {"--execute"});
      status != 0) {
    const std::string text = s.platform.status_text(status);
    s.console.error(fmt::format("Privileged execution failed: {}", text));
    show_alert(s.platform, kFailedTitle, fmt::format("Privileged execution failed: {}", text), AlertStyle::Critical);
    return 1;
  }

  watch_removal(where.install_dir, s);

  // Only a folder that is not there counts as removed.
  if (query_folder(where.install_dir) == ENOENT) {
    show_alert(s.platform, "Uninstall Complete", fmt::format("{} has been successfully uninstalled.", kAppName),
               AlertStyle::Informational);
    return 0;
  }
  s.console.warn(fmt::format("App directory still exists after privileged uninstall: {}", where.install_dir));
  show_alert(s.platform, "Uninstall May Have Failed",
             "The application directory still exists. Please try again or remove it manually.",
             AlertStyle::Warning);
  return 1;
}

}  // namespace

void show_alert(platform::Platform& platform, std::string_view title, std::string_view text, AlertStyle style) {
  constexpr std::array<std::string_view, 1> ok{"OK"};
  platform.run_alert(title, text, style, ok);
}

int run_interactive(const Locations& where, const InteractiveServices& s) {
  try {
    return uninstall_interactively(where, s);
  } catch (const std::bad_alloc&) {
    // The authorisation, if any, was released on the way here.
    s.console.error(kOutOfMemory);
    // A second allocation failure while alerting is swallowed, so the run still returns 1 instead
    // of propagating it.
    try {
      show_alert(s.platform, kFailedTitle, kOutOfMemory, AlertStyle::Critical);
    } catch (const std::bad_alloc&) {
      // Not even the alert: the console line is all there is.
    }
    return 1;
  }
}

}  // namespace ovra_client_vpn_uninstaller
