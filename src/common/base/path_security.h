// Trust checks for the files and directories the system relies on, and the
// creation of its directories with fixed owner and permission profiles.
//
// validate_path is side-effect free. The directory operations create what is
// missing, check what exists, log every rejection at warning level (target
// "zorv_pellux_common::path_security") and return the failure; none of them
// ends the process. Modes are the nine permission bits (mode & 0777);
// set-id and sticky bits are neither compared nor set.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/base/io_error.h"
#include "common/base/path_validation_error.h"

namespace zorv_pellux_common::path_security {

// ---- Path validation -------------------------------------------------------

// Succeeds when `path` exists, can be examined, is not itself a symbolic link
// and equals its canonical absolute form up to ASCII letter case. A link in an
// earlier component shows as NotCanonical. `path` is raw bytes; a NUL byte is
// reported as CannotAccess.
std::expected<void, PathValidationError> validate_path(std::string_view path);

// ---- Owner and mode checks ---------------------------------------------------
//
// Every check of type, owner and permission bits fails with an
// OwnerAndModeError: the private and the readable root directory, the
// uninstaller's folder and executable, and the repair of a private directory.

struct OwnerAndModeError {
  enum class Kind { CannotAccess, WrongType, WrongOwner, WrongMode };
  // The private root directory's checks (in create_or_repair_secure_dir)
  // show the same failures in words of their own, naming the path.
  enum class Wording { OwnerAndMode, PrivateDir };

  Kind kind = Kind::CannotAccess;
  std::string error;                // CannotAccess: the system error's text
  std::string_view expected_kind;   // WrongType: "directory" or "file"
  std::string_view subject;         // WrongOwner, WrongMode: "Directory" or "File"
  std::uint32_t expected_uid = 0;   // WrongOwner
  std::uint32_t actual_uid = 0;     // WrongOwner
  std::uint32_t actual_mode = 0;    // WrongMode
  std::uint32_t expected_mode = 0;  // WrongMode
  Wording wording = Wording::OwnerAndMode;
  std::string path;                 // PrivateDir wording: the path as text

  static OwnerAndModeError cannot_access(std::string error);
  static OwnerAndModeError wrong_type(std::string_view expected_kind);
  static OwnerAndModeError wrong_owner(std::string_view subject, std::uint32_t expected_uid,
                                       std::uint32_t actual_uid);
  static OwnerAndModeError wrong_mode(std::string_view subject, std::uint32_t actual_mode,
                                      std::uint32_t expected_mode);

  // The same failure in the private root directory's words.
  OwnerAndModeError worded_for_private_dir(std::string path_text) &&;

  friend bool operator==(const OwnerAndModeError&, const OwnerAndModeError&) = default;
};

// "Cannot access path: <error>", "Expected directory, got something else",
// "Directory must be owned by uid 0, got uid 501",
// "Directory has incorrect permissions: 644, expected 755"; in the private
// directory's words: "Cannot access path: <error>",
// "Expected directory, got file: '/x'",
// "Directory must be owned by root (uid 0), got uid 501: /x",
// "Directory has insecure permissions: 755, expected 700".
std::string to_string(const OwnerAndModeError& e);
std::string debug_string(const OwnerAndModeError& e);
std::ostream& operator<<(std::ostream& os, const OwnerAndModeError& e);

enum class FileType { Directory, RegularFile };

// The first unmet condition of an object root must own, from its status:
// the type, owner uid 0, then (when one is given) permission bits equal to
// `expected_mode`; nothing when all hold. For callers that hold the object
// open and take its status themselves.
std::optional<OwnerAndModeError> owner_and_mode_problem(const struct stat& st, FileType type,
                                                        std::optional<std::uint32_t> expected_mode);

// ---- Secure directories ------------------------------------------------------

// chmod(2) of `path` (links followed) to `mode`, retried when a signal cuts
// it short.
[[nodiscard]] std::expected<void, IoError> chmod_retrying(std::string_view path, mode_t mode);

// Creates a missing shared drop directory (new parents 0733 minus the umask,
// the directory itself exactly 0733). An existing one must pass validate_path
// and is otherwise left as it is.
[[nodiscard]] std::expected<void, IoError> create_user_writable_dir(std::string_view path);

// Creates a missing readable root directory (0755 minus the umask, parents
// too). An existing one must pass validate_path and then be a directory (links
// followed) owned by uid 0 with permission bits exactly 0755; otherwise the
// first unmet condition is a permission error with the OwnerAndModeError's
// text.
[[nodiscard]] std::expected<void, IoError> create_readable_secure_dir(std::string_view path);

// Creates a missing private root directory (0700 minus the umask, parents
// too). An existing one must pass validate_path; one that is not a directory
// (links followed) owned by uid 0 with permission bits 0700 is repaired: a
// root directory gets mode 0700, anything else is refused without change as
// a permission error with the OwnerAndModeError's text in the private
// directory's words.
[[nodiscard]] std::expected<void, IoError> create_or_repair_secure_dir(std::string_view path);

// A directory of the calling user: the path itself (not followed) must be a
// directory. A failure to examine it (not found included) is returned
// unchanged; a link or another file type is a permission error.
[[nodiscard]] std::expected<void, IoError> validate_unprivileged_dir(std::string_view path);

// ---- Shared helpers ------------------------------------------------------------

// Creates `path` and every missing parent with `mode` (umask applies); an
// existing directory at any level is fine.
[[nodiscard]] std::expected<void, IoError> create_dir_all(std::string_view path, unsigned mode);

}  // namespace zorv_pellux_common::path_security
