/*
 * Finds processes by the file name of the program they run, straight from /proc. Each numeric
 * entry's comm is compared with the name's first 15 bytes, and only those matches have their exe
 * link read and its last path part compared with the whole name. Every call to find and signal_all
 * rescans /proc and skips self_.
 */
#include "uninstaller/platform/process_lookup_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "common/base/fd_io.h"
#include "common/base/unique_fd.h"

namespace ovra_client_vpn_uninstaller::platform {
namespace {

// The short name as /proc shows it, without its line feed.
std::optional<std::string> short_name_of(pid_t pid) {
  const std::string path = fmt::format("/proc/{}/comm", pid);
  const zorv_pellux_common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // comm holds at most 15 bytes and a line feed, so one read takes it all.
  char buffer[64];
  const ssize_t n = zorv_pellux_common::retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
  // A failed or empty read, as for a process that ended after the scan, equals no name.
  if (n <= 0) return std::nullopt;
  std::string_view name(buffer, static_cast<std::size_t>(n));
  if (name.ends_with('\n')) name.remove_suffix(1);
  return std::string(name);
}

}  // namespace

std::expected<std::vector<pid_t>, IoError> process_ids() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::unexpected(IoError::from_errno(errno));
  std::vector<pid_t> pids;
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno set by the call tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Entries such as "self" or "123abc" fail the end checks; values beyond INT_MAX are skipped
    // too.
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid > INT_MAX) continue;
    pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  if (error != 0) return std::unexpected(IoError::from_errno(error));
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::string> executable_of(pid_t pid) {
  const std::string link = fmt::format("/proc/{}/exe", pid);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  // readlink writes no terminator, and a result filling the buffer may be cut, so it counts as
  // unreadable.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  std::string path(target, static_cast<std::size_t>(n));
  // The kernel marks a program whose name was removed by appending
  // " (deleted)", but a file may really be named so: the mark is the
  // kernel's only when no file of that path, as this process or the other
  // one sees the file system, is the program itself.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) {
    struct stat program{};
    // stat through the exe link reaches the running program even after its name was removed.
    if (::stat(link.c_str(), &program) != 0) return std::nullopt;
    auto is_program = [&](const std::string& name) {
      struct stat named{};
      return ::lstat(name.c_str(), &named) == 0 && named.st_dev == program.st_dev && named.st_ino == program.st_ino;
    };
    // Neither the path as seen here nor under the process's own root is that file, so the suffix
    // is the kernel's and is dropped.
    if (!is_program(path) && !is_program(fmt::format("/proc/{}/root{}", pid, path))) {
      path.resize(path.size() - kDeleted.size());
    }
  }
  return path;
}

std::expected<std::vector<pid_t>, IoError> ProcProcessLookup::pids_named(std::string_view name) const {
  auto all = process_ids();
  if (!all) return all;
  const std::string_view short_name = name.substr(0, kShortNameLength);
  std::vector<pid_t> named;
  for (const pid_t pid : *all) {
    if (pid == self_) continue;
    // The short name is one small read; only its matches are examined further.
    if (short_name_of(pid) != short_name) continue;
    const std::optional<std::string> program = executable_of(pid);
    if (!program) continue;
    const std::size_t slash = program->rfind('/');
    // Only the part after the last slash must equal name: "/opt/x/name" matches "name".
    if (std::string_view(*program).substr(slash == std::string::npos ? 0 : slash + 1) == name) named.push_back(pid);
  }
  return named;
}

ToolOutcome ProcProcessLookup::find(std::string_view name) {
  const auto pids = pids_named(name);
  // A /proc failure is reported as a tool that failed to start, so callers warn as for a pgrep
  // that could not run.
  if (!pids) return ToolOutcome::failed_to_start(pids.error());
  return ToolOutcome::exited(pids->empty() ? 1 : 0);
}

ToolOutcome ProcProcessLookup::signal_all(std::string_view name, int signal) {
  const auto pids = pids_named(name);
  if (!pids) return ToolOutcome::failed_to_start(pids.error());
  bool signalled = false;
  for (const pid_t pid : *pids) {
    // A kill that fails, as for a process ended since the scan, is ignored; one success gives 0.
    if (::kill(pid, signal) == 0) signalled = true;
  }
  return ToolOutcome::exited(signalled ? 0 : 1);
}

std::unique_ptr<ProcessLookup> make_process_lookup(ToolRunner&) {
  return std::make_unique<ProcProcessLookup>();
}

}  // namespace ovra_client_vpn_uninstaller::platform
