/*
 * Checks the installed uninstaller before its privileged start, stopping at the first failing
 * check with a console message. The directory path text is validated first. The install folder is
 * then opened without following links, and the bundle, Contents and MacOS folders are opened one
 * at a time through the previous folder's descriptor. Each folder is checked before the step below
 * it is taken. Finally, the executable is opened through the MacOS descriptor and checked, and it
 * is returned with its path still open.
 */
#include "uninstaller/self_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "common/base/path_security.h"
#include "common/base/text.h"
#include "uninstaller/no_follow.h"

namespace ovra_client_vpn_uninstaller {
namespace {

namespace path_security = zorv_pellux_common::path_security;
using path_security::OwnerAndModeError;

enum class Rule {
  FolderAbove,  // a directory of root's that only root may write to
  Folder,       // a directory of root's with mode 0755
  Executable,   // a regular file of root's with mode 0755
};

std::optional<OwnerAndModeError> problem_of(int fd, Rule rule) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return OwnerAndModeError::cannot_access(zorv_pellux_common::text::os_error_text(errno));
  // The mask keeps only the permission bits, so setuid, setgid, sticky and the file type play no
  // part in the mode compared.
  const std::uint32_t mode = st.st_mode & 0777;
  // For a folder above, the expected mode is its own mode with group and other write cleared. It
  // therefore differs from the actual mode exactly when one of those bits is set: 0775 expects
  // 0755, while 0700 expects 0700.
  const std::uint32_t expected = rule == Rule::FolderAbove ? (mode & ~std::uint32_t{022}) : 0755;
  const auto type = rule == Rule::Executable ? path_security::FileType::RegularFile : path_security::FileType::Directory;
  return path_security::owner_and_mode_problem(st, type, expected);
}

std::string untrusted(std::string_view label, const std::string& path, const OwnerAndModeError& e) {
  return fmt::format("Untrusted uninstaller {}: {}: {}", label, path, to_string(e));
}

// Reads errno, so it must be called straight after the failed open, before anything else can
// change errno.
OwnerAndModeError cannot_open() {
  return OwnerAndModeError::cannot_access(zorv_pellux_common::text::os_error_text(errno));
}

}  // namespace

std::expected<platform::CheckedExecutable, std::string> check_installed_uninstaller(const Locations& where) {
  const std::string dir = where.uninstaller_dir();
  const std::string exe = where.uninstaller_executable();
  // The path text is checked here; the descriptor walk below then checks what actually lies at
  // each step.
  if (auto r = path_security::validate_path(dir); !r) {
    return std::unexpected(fmt::format("Untrusted uninstaller {}: {}", "directory", to_string(r.error())));
  }

  auto install = open_directory_no_follow(where.install_dir);
  if (!install) {
    return std::unexpected(
        untrusted("directory", where.install_dir, OwnerAndModeError::cannot_access(to_string(install.error()))));
  }
  UniqueFd folder = std::move(*install);
  std::string path = where.install_dir;
  // Down from the install folder; the last step reaches MacOS.
  const std::array<std::string_view, 3> below{kUninstallerBundleName, "Contents", "MacOS"};
  for (const std::string_view name : below) {
    // Each folder is checked while held open, before its child is opened. In turn these are the
    // install folder, the bundle and Contents; MacOS itself gets the stricter rule after the loop.
    if (auto e = problem_of(folder.get(), Rule::FolderAbove)) return std::unexpected(untrusted("directory", path, *e));
    // The path grows before the open, so a failed open reports the folder that could not be
    // reached.
    path += "/" + std::string(name);
    UniqueFd next = open_directory_at(folder.get(), std::string(name).c_str());
    if (!next) return std::unexpected(untrusted("directory", path, cannot_open()));
    folder = std::move(next);
  }
  if (auto e = problem_of(folder.get(), Rule::Folder)) return std::unexpected(untrusted("directory", dir, *e));

  if (auto r = path_security::validate_path(exe); !r) {
    return std::unexpected(fmt::format("Untrusted uninstaller {}: {}", "binary", to_string(r.error())));
  }
  // Non-blocking: whatever lies there, opening it must not wait.
  UniqueFd file(::openat(folder.get(), std::string(kUninstallerExecutableName).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // O_NOFOLLOW makes a link in place of the executable fail here rather than be opened.
  if (!file) return std::unexpected(untrusted("binary", exe, cannot_open()));
  // The executable must be a regular file of root's with mode exactly 0755, judged through the
  // same descriptor that is returned.
  if (auto e = problem_of(file.get(), Rule::Executable)) return std::unexpected(untrusted("binary", exe, *e));
  return platform::CheckedExecutable{exe, std::move(file)};
}

}  // namespace ovra_client_vpn_uninstaller
