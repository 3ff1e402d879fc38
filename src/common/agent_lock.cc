/*
 * Opens the agent's lock file and takes a non-blocking exclusive flock on it to keep a single
 * instance running. open_agent_lock_file validates an existing parent directory and opens without
 * following a final link. It refuses a file that is not regular or not owned by the effective uid.
 * LockFile owns the descriptor; InstanceLock owns a LockFile and unlocks and closes it on release
 * or destruction. acquire_instance_lock gives an empty optional when another process holds the
 * lock, and an error on any other failure.
 */
#include "common/agent_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/base/path_security.h"
#include "common/base/text.h"

namespace zorv_pellux_common::agent_lifecycle {

namespace {
constexpr std::string_view kTarget = "zorv_pellux_common::agent_lifecycle";
constexpr std::string_view kComponent = "agent_lifecycle";

// Anyone may create files in the lock's directory: a file planted by another
// user must neither block our lock nor fake one. Our own file with write bits
// for others (an older file, a umask of 0) is repaired rather than refused, or
// that user's agent could never start again.
[[nodiscard]] std::expected<void, IoError> check_trusted(int fd, std::string_view path) {
  struct stat st {};
  // fstat on the open descriptor checks the file actually opened, not whatever the path names now.
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(IoError::with_message(IoErrorKind::PermissionDenied, "Lock file is not a regular file"));
  }
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::PermissionDenied, fmt::format("Lock file is owned by uid {}, expected uid {}", st.st_uid, me)));
  }
  // Only group or other write bits trigger a repair: 0644 is left alone, while 0666 becomes 0600.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    constexpr mode_t kLockMode = 0600;
    logging::info(kTarget, "Repairing lock file permissions", logging::field("component", kComponent),
                  logging::field("path", text::utf8_lossy(path)),
                  logging::field("current_mode", fmt::format("{:o}", st.st_mode & 07777)),
                  logging::field("target_mode", fmt::format("{:o}", kLockMode)));
    if (::fchmod(fd, kLockMode) != 0) return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

}  // namespace

LockFile::~LockFile() { close(); }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    close();
    // The source is left at -1 so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void LockFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<LockFile, IoError> open_agent_lock_file(std::string_view path, bool create) {
  const std::string p(path);
  if (p.find('\0') != std::string::npos) return std::unexpected(IoError::nul_in_path());

  const std::filesystem::path parent = std::filesystem::path(p).parent_path();
  struct stat parent_st {};
  // Validation runs only when the parent exists; a missing parent makes the open below fail
  // instead.
  if (!parent.empty() && ::stat(parent.c_str(), &parent_st) == 0) {
    auto valid = path_security::validate_path(parent.native());
    if (!valid) return std::unexpected(IoError::wrapping(IoErrorKind::InvalidInput, valid.error()));
  }

  // O_NONBLOCK: a planted FIFO or device must not stall the open; the type
  // check below refuses it.
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (create) flags |= O_CREAT;
  // O_NOFOLLOW makes open fail when the final component is a symbolic link; 0600 applies only on
  // creation and is further narrowed by the umask.
  int fd = ::open(p.c_str(), flags, 0600);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  // The descriptor is wrapped first, so a return on a failed check closes it.
  LockFile file(fd);
  auto trusted = check_trusted(fd, p);
  if (!trusted) return std::unexpected(trusted.error());
  return file;
}

InstanceLock::~InstanceLock() { release(); }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
  }
  return *this;
}

void InstanceLock::release() {
  // This lets release run more than once, for example explicitly and then from the destructor.
  if (file_.fd() < 0) return;  // moved from
  (void)::flock(file_.fd(), LOCK_UN);
  file_.close();
  logging::debug(kTarget, "Single-instance lock released", logging::field("component", kComponent));
}

std::string to_string(const InstanceLockError& e) { return e.context + ": " + to_string(e.cause); }

std::ostream& operator<<(std::ostream& os, const InstanceLockError& e) { return os << to_string(e); }

std::expected<std::optional<InstanceLock>, InstanceLockError> acquire_instance_lock(std::string_view path) {
  const std::string shown = text::utf8_lossy(path);
  auto file = open_agent_lock_file(path, true);
  if (!file) return std::unexpected(InstanceLockError{"Failed to open lock file " + shown, file.error()});

  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(file->fd(), LOCK_EX | LOCK_NB) == 0) {
    logging::debug(kTarget, "Single-instance lock acquired", logging::field("component", kComponent),
                   logging::field("path", shown));
    return std::optional<InstanceLock>(InstanceLock(std::move(*file)));
  }
  const int err = errno;
  if (err == EWOULDBLOCK) {
    logging::debug(kTarget, "Single-instance lock already held by another process",
                   logging::field("component", kComponent), logging::field("path", shown));
    // An empty optional lets the caller tell a running instance from a failure; the opened file
    // closes as `file` goes out of scope.
    return std::optional<InstanceLock>();
  }
  return std::unexpected(InstanceLockError{"Failed to acquire single-instance lock", IoError::from_errno(err)});
}

}  // namespace zorv_pellux_common::agent_lifecycle
