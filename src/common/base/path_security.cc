/*
 * Checks paths and directories before the shared component relies on them, and creates or repairs
 * its directories. validate_path rejects leaf symlinks and paths that differ from their realpath.
 * owner_and_mode_problem checks a stat result's type, root ownership and mode, and
 * OwnerAndModeError records what failed in one of two wordings. The create_* functions stat first:
 * a missing path is built by create_dir_all, while an existing one must pass validate_path and
 * then, depending on the directory, an owner and mode check, a repair to 0700, or nothing more.
 */
#include "common/base/path_security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/base/fd_io.h"
#include "common/log/log.h"
#include "common/base/text.h"

namespace zorv_pellux_common::path_security {
namespace {

constexpr std::string_view kTarget = "zorv_pellux_common::path_security";

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The path as text for messages: its bytes read as UTF-8, invalid sequences replaced.
std::string shown(std::string_view path) { return text::utf8_lossy(path); }

// stat or lstat; the error is an IoError so that NUL bytes and errno share one road.
[[nodiscard]] std::expected<struct stat, IoError> examine(std::string_view path, bool follow) {
  // A NUL would end the C string early and stat a shorter path, so it is refused before the call.
  if (has_nul(path)) return std::unexpected(IoError::nul_in_path());
  const std::string p(path);
  struct stat st {};
  const int rc = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) return std::unexpected(IoError::from_errno(errno));
  return st;
}



bool is_directory(const std::string& path) {
  struct stat st {};
  // Follows links, so a link to a directory counts; any stat failure counts as not a directory.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The parent of a path as a file-system library gives it: trailing separators
// ignored; "" for a single relative component; nothing for "/".
std::optional<std::string> parent_of(std::string_view path) {
  // Example: "a/b//" trims to "a/b", whose last slash is at 1, giving "a"; "/a" has its slash at 0
  // and gives "/"; "a" has no slash and gives "".
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // A path made only of slashes is the root, which has no parent.
  if (end == 1 && path[0] == '/') return std::nullopt;
  const std::string_view trimmed = path.substr(0, end);
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  // Repeated separators before the last component are dropped too, but a leading one is kept:
  // "//a" gives "/".
  std::size_t parent_end = slash;
  while (parent_end > 1 && trimmed[parent_end - 1] == '/') --parent_end;
  if (parent_end == 0) return std::string("/");
  return std::string(trimmed.substr(0, parent_end));
}

IoError permission_error(std::string text) {
  return IoError::with_message(IoErrorKind::PermissionDenied, std::move(text));
}

// Octal digits without a leading zero, e.g. 0700 as "700", for log fields.
std::string octal(std::uint32_t mode) { return fmt::format("{:o}", mode); }

// Validates an existing directory with validate_path, logging and wrapping a failure.
[[nodiscard]] std::expected<void, IoError> check_existing(std::string_view path) {
  // validate_path uses lstat, so an existing directory whose leaf is a symlink fails here even
  // though the later checks follow links.
  auto checked = validate_path(path);
  if (!checked) {
    logging::warn(kTarget, "Existing directory failed path security validation",
                  logging::field("path", shown(path)), logging::field("error", checked.error()));
    return std::unexpected(IoError::wrapping(IoErrorKind::PermissionDenied, checked.error()));
  }
  return {};
}

}  // namespace

std::expected<void, PathValidationError> validate_path(std::string_view path) {
  using K = PathValidationError::Kind;
  // lstat rather than stat, so that a symlink at the leaf is seen as a link and not as its target.
  auto st = examine(path, /*follow=*/false);
  if (!st) {
    // Absence is reported apart from other stat failures, whose errno text goes into the error.
    if (st.error().kind == IoErrorKind::NotFound) {
      return std::unexpected(PathValidationError{K::NotFound, shown(path), {}});
    }
    return std::unexpected(PathValidationError{K::CannotAccess, shown(path), to_string(st.error())});
  }
  if (S_ISLNK(st->st_mode)) return std::unexpected(PathValidationError{K::Symlink, shown(path), {}});

  const std::string p(path);
  // realpath with a null buffer allocates its result, which the unique_ptr frees. It resolves
  // links in every component, so a link higher up the path makes the canonical text differ.
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(p.c_str(), nullptr), &std::free);
  if (!canonical) {
    return std::unexpected(
        PathValidationError{K::CannotCanonicalize, shown(path), text::os_error_text(errno)});
  }

  // Byte-wise comparison folding only ASCII capitals: non-ASCII case differences count.
  const std::string a = text::utf8_lossy(canonical.get());
  const std::string b = shown(path);
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // "/var//lib" and "/var/lib/" both canonicalize to "/var/lib", differ in length and are
  // NotCanonical. A relative path never matches, since realpath's result is absolute.
  bool same = a.size() == b.size();
  for (std::size_t i = 0; same && i < a.size(); ++i) same = fold(a[i]) == fold(b[i]);
  if (!same) return std::unexpected(PathValidationError{K::NotCanonical, b, {}});
  return {};
}

// ---- OwnerAndModeError -------------------------------------------------------

OwnerAndModeError OwnerAndModeError::cannot_access(std::string error) {
  OwnerAndModeError e;
  e.kind = Kind::CannotAccess;
  e.error = std::move(error);
  return e;
}

OwnerAndModeError OwnerAndModeError::wrong_type(std::string_view expected_kind) {
  OwnerAndModeError e;
  e.kind = Kind::WrongType;
  e.expected_kind = expected_kind;
  return e;
}

OwnerAndModeError OwnerAndModeError::wrong_owner(std::string_view subject, std::uint32_t expected_uid,
                                                 std::uint32_t actual_uid) {
  OwnerAndModeError e;
  e.kind = Kind::WrongOwner;
  e.subject = subject;
  e.expected_uid = expected_uid;
  e.actual_uid = actual_uid;
  return e;
}

OwnerAndModeError OwnerAndModeError::wrong_mode(std::string_view subject, std::uint32_t actual_mode,
                                                std::uint32_t expected_mode) {
  OwnerAndModeError e;
  e.kind = Kind::WrongMode;
  e.subject = subject;
  e.actual_mode = actual_mode;
  e.expected_mode = expected_mode;
  return e;
}

// Rvalue-qualified: switches to_string to the private-directory wording, records the path that
// wording shows, then hands the error on.
OwnerAndModeError OwnerAndModeError::worded_for_private_dir(std::string path_text) && {
  wording = Wording::PrivateDir;
  path = std::move(path_text);
  return std::move(*this);
}

namespace {

std::string private_dir_text(const OwnerAndModeError& e) {
  using K = OwnerAndModeError::Kind;
  switch (e.kind) {
    case K::CannotAccess: return "Cannot access path: " + e.error;
    case K::WrongType: return fmt::format("Expected {}, got file: '{}'", e.expected_kind, e.path);
    // Only this wording names the path, e.g. "Directory must be owned by root (uid 0), got uid
    // 1000: /x".
    case K::WrongOwner:
      return fmt::format("{} must be owned by root (uid {}), got uid {}: {}", e.subject, e.expected_uid,
                         e.actual_uid, e.path);
    case K::WrongMode:
      return fmt::format("{} has insecure permissions: {:o}, expected {:o}", e.subject, e.actual_mode,
                         e.expected_mode);
  }
  return {};
}

}  // namespace

std::string to_string(const OwnerAndModeError& e) {
  using K = OwnerAndModeError::Kind;
  // Only the display text follows the wording; debug_string renders every error the same way.
  if (e.wording == OwnerAndModeError::Wording::PrivateDir) return private_dir_text(e);
  switch (e.kind) {
    case K::CannotAccess: return "Cannot access path: " + e.error;
    case K::WrongType: return fmt::format("Expected {}, got something else", e.expected_kind);
    case K::WrongOwner:
      return fmt::format("{} must be owned by uid {}, got uid {}", e.subject, e.expected_uid, e.actual_uid);
    case K::WrongMode:
      return fmt::format("{} has incorrect permissions: {:o}, expected {:o}", e.subject, e.actual_mode,
                         e.expected_mode);
  }
  return {};
}

std::string debug_string(const OwnerAndModeError& e) {
  using K = OwnerAndModeError::Kind;
  switch (e.kind) {
    case K::CannotAccess: return fmt::format("CannotAccess {{ error: {} }}", logging::debug_quote(e.error));
    case K::WrongType:
      return fmt::format("WrongType {{ expected_kind: {} }}", logging::debug_quote(e.expected_kind));
    case K::WrongOwner:
      return fmt::format("WrongOwner {{ subject: {}, expected_uid: {}, actual_uid: {} }}",
                         logging::debug_quote(e.subject), e.expected_uid, e.actual_uid);
    case K::WrongMode:
      return fmt::format("WrongMode {{ subject: {}, actual_mode: {}, expected_mode: {} }}",
                         logging::debug_quote(e.subject), e.actual_mode, e.expected_mode);
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const OwnerAndModeError& e) { return os << to_string(e); }

// Checks in a fixed order and reports only the first failure: type, then owner uid 0, then mode.
// Only the permission bits are compared, so 01700 masks to 0700 and passes an expected 0700. With
// no expected mode, type and owner alone decide.
std::optional<OwnerAndModeError> owner_and_mode_problem(const struct stat& st, FileType type,
                                                        std::optional<std::uint32_t> expected_mode) {
  const bool directory = type == FileType::Directory;
  const bool right_type = directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  if (!right_type) return OwnerAndModeError::wrong_type(directory ? "directory" : "file");
  const std::string_view subject = directory ? "Directory" : "File";
  if (st.st_uid != 0) return OwnerAndModeError::wrong_owner(subject, 0, st.st_uid);
  const std::uint32_t mode = st.st_mode & 0777;
  if (expected_mode && mode != *expected_mode) return OwnerAndModeError::wrong_mode(subject, mode, *expected_mode);
  return std::nullopt;
}

namespace {

// One stat with links followed, then owner_and_mode_problem; gives the status.
std::expected<struct stat, OwnerAndModeError> check_root_owned(std::string_view path, FileType type,
                                                               std::optional<std::uint32_t> expected_mode) {
  auto st = examine(path, /*follow=*/true);
  if (!st) return std::unexpected(OwnerAndModeError::cannot_access(to_string(st.error())));
  if (auto problem = owner_and_mode_problem(*st, type, expected_mode)) return std::unexpected(std::move(*problem));
  return *st;
}

// The private root directory's checks, in its own words.
std::expected<struct stat, OwnerAndModeError> check_private_dir(std::string_view path,
                                                                std::optional<std::uint32_t> expected_mode) {
  auto checked = check_root_owned(path, FileType::Directory, expected_mode);
  // Rewords a failure and stores its path text; a success passes through unchanged.
  if (!checked) return std::unexpected(std::move(checked.error()).worded_for_private_dir(shown(path)));
  return checked;
}

std::expected<void, OwnerAndModeError> passed(std::expected<struct stat, OwnerAndModeError> checked) {
  if (!checked) return std::unexpected(std::move(checked.error()));
  return {};
}

// Private root directory: a directory (links followed) owned by uid 0 with
// mode 0700, in the private directory's words.
std::expected<void, OwnerAndModeError> validate_secure_dir(std::string_view path) {
  return passed(check_private_dir(path, 0700));
}

// Readable root directory: a directory (links followed) owned by uid 0 with
// mode 0755.
std::expected<void, OwnerAndModeError> validate_readable_secure_dir(std::string_view path) {
  return passed(check_root_owned(path, FileType::Directory, 0755));
}

// Sets mode 0700 on a directory owned by root; refuses (without change) a
// path that is not a directory or belongs to another user.
[[nodiscard]] std::expected<void, IoError> repair_secure_dir_permissions(std::string_view path) {
  // A lambda, so that any failure, from the check or from chmod, is logged once with the same
  // warning.
  const auto attempt = [&]() -> std::expected<void, IoError> {
    // Type and owner only: the mode is what gets repaired.
    auto st = check_private_dir(path, std::nullopt);
    // A wrong type or owner becomes PermissionDenied with the private-directory text, and no chmod
    // is tried.
    if (!st) return std::unexpected(permission_error(to_string(st.error())));
    logging::info(kTarget, "Repairing legacy directory permissions", logging::field("path", shown(path)),
                  logging::field("current_mode", octal(st->st_mode & 0777)),
                  logging::field("target_mode", octal(0700)));
    return chmod_retrying(path, 0700);
  };
  auto repaired = attempt();
  if (!repaired) {
    logging::warn(kTarget, "Cannot repair directory: untrusted owner or unexpected state",
                  logging::field("path", shown(path)), logging::field("error", repaired.error()));
  }
  return repaired;
}

}  // namespace

// ---- Secure directories --------------------------------------------------------

std::expected<void, IoError> chmod_retrying(std::string_view path, mode_t mode) {
  if (has_nul(path)) return std::unexpected(IoError::nul_in_path());
  const std::string p(path);
  // retry_on_eintr repeats a chmod cut short by a signal; any other failure keeps its errno.
  if (retry_on_eintr([&] { return ::chmod(p.c_str(), mode); }) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

// Creates `path` and any missing ancestors, each made by mkdir with `mode`, so the umask applies
// to all of them. Example for "/a/b/c" with only "/" present: mkdir of c and then b fails with
// ENOENT, "/a" is made, and the recursion unwinds to make "/a/b" and then "/a/b/c".
std::expected<void, IoError> create_dir_all(std::string_view path, unsigned mode) {
  // Recursion ends here for a relative path of one component, since parent_of gives "" for it.
  if (path.empty()) return {};
  if (has_nul(path)) return std::unexpected(IoError::nul_in_path());
  const std::string p(path);
  if (::mkdir(p.c_str(), mode) == 0) return {};
  if (errno != ENOENT) {
    const int err = errno;
    // An existing directory counts as success, whether from EEXIST or from another creator. errno
    // is saved first because the stat inside is_directory may change it.
    if (is_directory(p)) return {};
    return std::unexpected(IoError::from_errno(err));
  }
  const auto parent = parent_of(path);
  if (!parent) {
    // A path of only slashes has no parent to create.
    return std::unexpected(IoError::with_message(IoErrorKind::Other, "failed to create whole tree"));
  }
  if (auto made = create_dir_all(*parent, mode); !made) return made;
  // Second try, made after the parents exist; if another process made the directory meanwhile, the
  // is_directory check accepts it.
  if (::mkdir(p.c_str(), mode) == 0) return {};
  const int err = errno;
  if (is_directory(p)) return {};
  return std::unexpected(IoError::from_errno(err));
}

std::expected<void, IoError> create_user_writable_dir(std::string_view path) {
  // Any stat failure, not only absence, leads to the creation attempt; an error then comes from
  // mkdir or chmod.
  if (!examine(path, /*follow=*/true)) {
    // Ancestors made here get 0733 less the umask; only the leaf is set exactly, by the chmod that
    // follows.
    if (auto made = create_dir_all(path, 0733); !made) return made;
    // The umask took bits off; the drop directory needs exactly 0733.
    return chmod_retrying(path, 0733);
  }
  // An existing drop directory may belong to anyone; only its path is checked.
  return check_existing(path);
}

std::expected<void, IoError> create_readable_secure_dir(std::string_view path) {
  // A new directory keeps 0755 less the umask, with no chmod and no owner check.
  if (!examine(path, /*follow=*/true)) return create_dir_all(path, 0755);
  if (auto checked = check_existing(path); !checked) return checked;
  // An existing directory must be root-owned with exactly 0755, links followed. A failure is
  // logged and returned as PermissionDenied, not repaired.
  if (auto valid = validate_readable_secure_dir(path); !valid) {
    logging::warn(kTarget, "Existing directory has incorrect permissions", logging::field("path", shown(path)),
                  logging::field("error", valid.error()));
    return std::unexpected(permission_error(to_string(valid.error())));
  }
  return {};
}

std::expected<void, IoError> create_or_repair_secure_dir(std::string_view path) {
  // A new directory is made with 0700 less the umask; an existing one is never recreated, only
  // checked.
  if (!examine(path, /*follow=*/true)) return create_dir_all(path, 0700);
  if (auto checked = check_existing(path); !checked) return checked;
  // Repair is tried after any failed check, but it changes only the mode and refuses a wrong type
  // or owner.
  if (validate_secure_dir(path)) return {};
  return repair_secure_dir_permissions(path);
}

// For directories a user may own: only the type is checked, and with lstat, so the leaf must
// itself be a directory and not a link to one. Owner and mode are not looked at.
std::expected<void, IoError> validate_unprivileged_dir(std::string_view path) {
  auto st = examine(path, /*follow=*/false);
  // A stat failure, absence included, is returned as it came.
  if (!st) return std::unexpected(st.error());
  if (S_ISDIR(st->st_mode)) return {};
  if (S_ISLNK(st->st_mode)) {
    logging::warn(kTarget, "User dir rejected: leaf is a symlink", logging::field("path", shown(path)));
    return std::unexpected(permission_error(fmt::format("directory '{}' is a symlink", shown(path))));
  }
  logging::warn(kTarget, "User dir rejected: not a directory", logging::field("path", shown(path)));
  return std::unexpected(permission_error(fmt::format("path '{}' exists but is not a directory", shown(path))));
}

}  // namespace zorv_pellux_common::path_security
