// What the interactive run needs from the desktop system: the main-thread
// check, the application object, modal alerts, an administrator
// authorisation that can start a tool as root, and the running instances of
// an application. One implementation per platform; tests use fakes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/unique_fd.h"

namespace ovra_client_vpn_uninstaller::platform {

// The alert styles' numeric values are the desktop toolkit's.
enum class AlertStyle : int { Warning = 0, Informational = 1, Critical = 2 };

// The response of an alert's first button; the n-th button gives this plus n-1.
inline constexpr int kFirstButtonReturn = 1000;

// The right the interactive run asks for, and the creation flags: interaction
// allowed (1), extend rights (2), preauthorize (16).
inline constexpr std::string_view kAdminRight = "system.privilege.admin";
inline constexpr std::uint32_t kAuthorizationFlags = 19;

// A status of the authorisation services; 0 is success.
using AuthStatus = std::int32_t;

// A program that passed its checks: where it lies, and the file itself, held
// open since it was checked. A platform that can start a program from an
// open file starts this one, so that what runs is what was checked even if
// the path has changed since.
struct CheckedExecutable {
  std::string path;
  zorv_pellux_common::UniqueFd file;
};

// An obtained authorisation; destroying it frees it.
class Authorization {
 public:
  virtual ~Authorization() = default;
  // Starts `program` with `arguments` as root and returns once it has
  // started; no handle on it is kept. 0 or the failure's status.
  virtual AuthStatus execute_with_privileges(const CheckedExecutable& program,
                                             const std::vector<std::string>& arguments) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual bool is_main_thread() = 0;
  // Makes the application object that alerts need.
  virtual void prepare_application() = 0;
  // Shows a modal alert with `buttons` in order and blocks until it is
  // answered: kFirstButtonReturn + index of the pressed button, or another
  // value when the alert was closed otherwise.
  virtual int run_alert(std::string_view title, std::string_view text, AlertStyle style,
                        std::span<const std::string_view> buttons) = 0;
  // Asks for `right` with `flags` (the system may prompt for credentials).
  virtual std::expected<std::unique_ptr<Authorization>, AuthStatus> create_authorization(std::string_view right,
                                                                                          std::uint32_t flags) = 0;
  // The system's message for `status`, or "error code <status>" when it has none.
  virtual std::string status_text(AuthStatus status) = 0;
  // Process ids of the running instances of the application with
  // `bundle_identifier`, in the system's order.
  virtual std::vector<pid_t> running_applications(std::string_view bundle_identifier) = 0;
};

// This system's desktop: alerts, authorisation and running applications. On
// Linux alerts are asked on the terminal (`in` for answers, `out` for alerts).
std::unique_ptr<Platform> make_platform(std::FILE* in, std::FILE* out);

}  // namespace ovra_client_vpn_uninstaller::platform
