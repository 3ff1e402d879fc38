#include "uninstaller/platform/platform_linux.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "common/base/paths.h"
#include "common/base/process_spawn.h"
#include "common/base/text.h"
#include "uninstaller/locations.h"
#include "uninstaller/platform/process_lookup_linux.h"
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

// The longest answer line, line feed included, as a terminal's own line
// limit: a longer one is no button's number or title.
constexpr std::size_t kAnswerLimit = 4096;

// Reads one line from `in` into `buffer` (kAnswerLimit + 1 bytes), line feed
// included; nothing at the end of input. A longer line is read to its end
// but only its first kAnswerLimit + 1 bytes are kept: it costs no memory
// however long it is.
std::optional<std::string_view> read_answer(std::FILE* in, char* buffer) {
  std::size_t kept = 0;
  bool any = false;
  for (int c; (c = std::getc(in)) != EOF;) {
    any = true;
    if (kept <= kAnswerLimit) buffer[kept++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (!any) return std::nullopt;
  return std::string_view(buffer, kept);
}

class RootAuthorization final : public Authorization {
 public:
  AuthStatus execute_with_privileges(const CheckedExecutable& program,
                                     const std::vector<std::string>& arguments) override {
    // The checked open file runs, not what its path may lead to by now, in
    // a session of its own: Ctrl-C or closing the terminal during the
    // interactive run's watch must not end the removal halfway. A started
    // program is not waited for: the caller keeps no handle, as with the
    // system service.
    if (!program.file) return EBADF;
    zorv_pellux_common::SpawnRequest request{.program = program.path, .arguments = arguments,
                                             .environment = minimal_environment()};
    request.group = zorv_pellux_common::ChildGroup::OwnSession;
    request.program_file = program.file.get();
    const auto started = zorv_pellux_common::spawn_process(request);
    // This stand-in's statuses for a failed start are its error numbers.
    return started ? 0 : started.error().os_code;
  }
};

}  // namespace

LinuxPlatform::Bundles LinuxPlatform::installed_bundles() {
  const std::string app_name(zorv_pellux_common::paths::kAppName);
  return {{std::string(kGuiBundleIdentifier),
           zorv_pellux_common::paths::app_install_dir() + "/" + app_name + ".app/Contents/MacOS/" + app_name}};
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
  char answer_buffer[kAnswerLimit + 1];

  const std::optional<std::string_view> answer = read_answer(in_, answer_buffer);
  // A terminal echoes the typed line feed; other input leaves the prompt's line open.
  const int in_fd = ::fileno(in_);
  if (!answer || in_fd < 0 || !::isatty(in_fd)) {
    std::fputs("\n", out_);
    std::fflush(out_);
  }
  if (!answer) return 0;  // closed without an answer
  if (answer->size() > kAnswerLimit) return 0;
  const std::string_view trimmed = zorv_pellux_common::text::trim_whitespace(*answer);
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
  for (const auto& [identifier, executable] : bundles_) {
    if (identifier == bundle_identifier) return pids_running(executable);
  }
  return {};
}

std::vector<pid_t> pids_running(const std::string& executable) {
  std::vector<pid_t> running;
  const auto pids = process_ids();
  if (!pids) return running;
  for (const pid_t pid : *pids) {
    if (executable_of(pid) == executable) running.push_back(pid);
  }
  return running;
}

std::unique_ptr<Platform> make_platform(std::FILE* in, std::FILE* out) {
  return std::make_unique<LinuxPlatform>(in, out);
}

}  // namespace ovra_client_vpn_uninstaller::platform
