#include "uninstaller/platform/platform_linux.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/text.h"
#include "uninstaller/locations.h"
#include "uninstaller/tools.h"

namespace ovra_client_vpn_uninstaller::platform {
namespace {

std::string_view style_name(AlertStyle style) {
  switch (style) {
    case AlertStyle::Warning: return "warning";
    case AlertStyle::Informational: return "information";
    case AlertStyle::Critical: return "critical";
  }
  return "warning";
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

class RootAuthorization final : public Authorization {
 public:
  AuthStatus execute_with_privileges(const std::string& tool, const std::vector<std::string>& arguments) override {
    // Not waited for: the caller keeps no handle, as with the system service.
    // A session of its own: Ctrl-C or closing the terminal during the
    // interactive run's watch must not end the removal halfway.
    const SpawnResult started = spawn_program(tool, arguments, /*discard_stdout=*/false, /*new_session=*/true);
    return started.pid < 0 ? started.error : 0;
  }
};

}  // namespace

LinuxPlatform::Bundles LinuxPlatform::installed_bundles() {
  const std::string app_name(zorv_pellux_common::paths::kAppName);
  return {{std::string(kGuiBundleIdentifier),
           zorv_pellux_common::paths::app_install_dir() + "/" + app_name + ".app"}};
}

LinuxPlatform::LinuxPlatform(std::FILE* in, std::FILE* out, Bundles bundles)
    : in_(in), out_(out), bundles_(std::move(bundles)) {}

bool LinuxPlatform::is_main_thread() { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }

int LinuxPlatform::run_alert(std::string_view title, std::string_view text, AlertStyle style,
                             std::span<const std::string_view> buttons) {
  std::string shown = fmt::format("\n[{}] {}\n", style_name(style), title);
  if (!text.empty()) shown += fmt::format("{}\n", text);
  if (buttons.size() == 1) {
    shown += fmt::format("Press Enter for {}: ", buttons[0]);
  } else {
    for (std::size_t i = 0; i < buttons.size(); ++i) shown += fmt::format("{}{}) {}", i == 0 ? "" : "  ", i + 1, buttons[i]);
    shown += fmt::format("\nChoose 1-{}: ", buttons.size());
  }
  std::fputs(shown.c_str(), out_);
  std::fflush(out_);

  char* line = nullptr;
  std::size_t capacity = 0;
  const ssize_t n = ::getline(&line, &capacity, in_);
  std::string answer = n > 0 ? std::string(line, static_cast<std::size_t>(n)) : std::string();
  std::free(line);
  // A terminal echoes the typed line feed; other input leaves the prompt's line open.
  const int in_fd = ::fileno(in_);
  if (n < 0 || in_fd < 0 || !::isatty(in_fd)) {
    std::fputs("\n", out_);
    std::fflush(out_);
  }
  if (n < 0) return 0;  // closed without an answer
  const std::string_view trimmed = zorv_pellux_common::text::trim_whitespace(answer);
  if (trimmed.empty() && buttons.size() == 1) return kFirstButtonReturn;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (trimmed == std::to_string(i + 1) || equals_ignoring_case(trimmed, buttons[i])) {
      return kFirstButtonReturn + static_cast<int>(i);
    }
  }
  return 0;
}

std::expected<std::unique_ptr<Authorization>, AuthStatus> LinuxPlatform::create_authorization(std::string_view,
                                                                                               std::uint32_t) {
  // No credential prompt here: administrator rights are an effective root user.
  if (::geteuid() != 0) return std::unexpected(kAuthorizationDenied);
  return std::make_unique<RootAuthorization>();
}

std::string LinuxPlatform::status_text(AuthStatus status) {
  if (status == kAuthorizationDenied) return "administrator rights are required: start the uninstaller as root";
  if (status > 0) return zorv_pellux_common::text::os_error_text(status);
  return fmt::format("error code {}", status);
}

std::vector<pid_t> LinuxPlatform::running_applications(std::string_view bundle_identifier) {
  for (const auto& [identifier, dir] : bundles_) {
    if (identifier == bundle_identifier) return pids_with_executable_in(dir);
  }
  return {};
}

std::vector<pid_t> pids_with_executable_in(const std::string& dir) {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  const std::string prefix = dir + "/";
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    char target[PATH_MAX];
    const std::string exe = fmt::format("/proc/{}/exe", pid);
    const ssize_t n = ::readlink(exe.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    if (std::string_view(target, static_cast<std::size_t>(n)).starts_with(prefix)) {
      pids.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace ovra_client_vpn_uninstaller::platform
