// The posture agent's lock: its per-user lock file, shared by the agent
// (which holds an exclusive advisory lock on it for its whole life) and the
// GUI's probe (which only tries the same lock and lets go at once). Its names
// live in namespace agent_lifecycle, as do its log lines' target.
//
// The lock file lies in a directory every local user can write to, so an
// opened file is trusted only when it is a regular file owned by the calling
// (effective) user that others cannot write; anything else is refused as a
// permission error. Descriptors are close-on-exec: a started child never
// keeps a lock alive.
#pragma once

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/io_error.h"

namespace zorv_pellux_common::agent_lifecycle {

// An open lock file; closed when dropped.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  ~LockFile();
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// Opens the lock file for reading and writing without following a link in
// its last component. With `create` a missing file is made with mode 0600
// (minus the umask); without it a missing file is a NotFound error. A parent
// directory that can be examined must pass path_security::validate_path
// (else an InvalidInput error with that check's text). The file must be a
// regular file of the effective user (else PermissionDenied); write bits for
// group or others are removed (mode 0600, logged "Repairing lock file
// permissions"). A NUL byte in `path` is an InvalidInput error.
[[nodiscard]] std::expected<LockFile, IoError> open_agent_lock_file(std::string_view path, bool create);

// The agent's single-instance lock: the open file and its exclusive lock.
// Dropping it unlocks, closes and logs; the file itself stays.
class InstanceLock {
 public:
  explicit InstanceLock(LockFile file) : file_(std::move(file)) {}
  ~InstanceLock();
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  void release();
  LockFile file_;
};

// A failure to open or lock: what was being done, and the I/O error.
struct InstanceLockError {
  std::string context;  // "Failed to open lock file <path>" or "Failed to acquire single-instance lock"
  IoError cause;
};
// "<context>: <cause>"
std::string to_string(const InstanceLockError& e);
std::ostream& operator<<(std::ostream& os, const InstanceLockError& e);

// Opens (creating it when missing) and locks the file at `path` without
// waiting. The lock, or nothing when another open file holds it.
std::expected<std::optional<InstanceLock>, InstanceLockError> acquire_instance_lock(std::string_view path);

}  // namespace zorv_pellux_common::agent_lifecycle
