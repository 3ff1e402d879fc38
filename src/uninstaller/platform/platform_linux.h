// The platform layer on Linux. Alerts are shown on the terminal: the alert
// goes to `out` (standard error) and the answer is a line read from `in`
// (standard input), a button's number or title; an empty line presses the
// only button of a one-button alert, end of input closes the alert without
// pressing any, and a line longer than a terminal's (4096 bytes) presses
// none. The authorisation is granted to an effective root user only and
// starts a checked program from its open file, in a session of its own with
// the minimal environment. Running applications are the processes that run
// the main executable registered for the identifier (helpers inside the same
// bundle are not the application), found through /proc.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "uninstaller/platform/platform.h"

namespace ovra_client_vpn_uninstaller::platform {

// The status of an authorisation refused to a user who is not root.
inline constexpr AuthStatus kAuthorizationDenied = -60005;

class LinuxPlatform final : public Platform {
 public:
  // Bundle identifiers with their main executables; by default the desktop
  // GUI's in the install folder.
  using Bundles = std::vector<std::pair<std::string, std::string>>;
  static Bundles installed_bundles();

  LinuxPlatform(std::FILE* in, std::FILE* out, Bundles bundles = installed_bundles());

  bool is_main_thread() override;
  void prepare_application() override {}
  int run_alert(std::string_view title, std::string_view text, AlertStyle style,
                std::span<const std::string_view> buttons) override;
  std::expected<std::unique_ptr<Authorization>, AuthStatus> create_authorization(std::string_view right,
                                                                                  std::uint32_t flags) override;
  // Positive statuses are errno values of a failed start.
  std::string status_text(AuthStatus status) override;
  std::vector<pid_t> running_applications(std::string_view bundle_identifier) override;

 private:
  std::FILE* in_;
  std::FILE* out_;
  Bundles bundles_;
};

// Pids (ascending) of the processes that run `executable`, also after it was
// deleted. Processes we may not examine are passed over.
std::vector<pid_t> pids_running(const std::string& executable);

}  // namespace ovra_client_vpn_uninstaller::platform
