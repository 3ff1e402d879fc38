/*
 * Builds IoError values from errno, from an own text or around a path-check failure, and renders
 * them two ways: to_string gives the display text and debug_string a structured form naming the
 * kind. Both look at the inner error first, then os_code, then the own text, so a set field hides
 * the ones after it.
 */
#include "common/base/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/base/text.h"

namespace zorv_pellux_common {
namespace {

std::string_view kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only for a value outside the enumerators, which is shown as Other.
  return "Other";
}

// The own text: the stored one, or the fixed text of a kind that has one.
std::string_view own_text(const IoError& e) {
  // write_zero stores no text, so the fixed one is supplied here. Otherwise the returned view
  // points into `e.message` and lives only as long as `e`.
  if (e.message.empty() && e.kind == IoErrorKind::WriteZero) return "failed to write whole buffer";
  return e.message;
}

}  // namespace

IoErrorKind io_error_kind_of(int errno_value) {
  switch (errno_value) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    // EACCES and EPERM both map to PermissionDenied, so the kind cannot tell them apart; os_code
    // still holds which one it was.
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    default: return IoErrorKind::Other;
  }
}

IoError IoError::from_errno(int errno_value) {
  IoError e;
  e.kind = io_error_kind_of(errno_value);
  e.os_code = errno_value;
  return e;
}

IoError IoError::with_message(IoErrorKind kind, std::string message) {
  IoError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

IoError IoError::wrapping(IoErrorKind kind, path_security::PathValidationError inner) {
  IoError e;
  e.kind = kind;
  e.inner = std::make_shared<const path_security::PathValidationError>(std::move(inner));
  return e;
}

IoError IoError::nul_in_path() {
  return with_message(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
}

// Leaves message empty and inner null, so nothing is allocated; own_text supplies the text later.
IoError IoError::write_zero() noexcept {
  IoError e;
  e.kind = IoErrorKind::WriteZero;
  return e;
}

std::string to_string(const IoError& e) {
  if (e.inner) return path_security::to_string(*e.inner);
  if (e.os_code != 0) return text::os_error_text(e.os_code);
  return std::string(own_text(e));
}

std::string debug_string(const IoError& e) {
  if (e.inner) {
    return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(e.kind),
                       path_security::debug_string(*e.inner));
  }
  if (e.os_code != 0) {
    char buf[256];
    // The GNU form of strerror_r returns the description, which may point at a static string
    // instead of `buf`.
    const char* description = strerror_r(e.os_code, buf, sizeof buf);
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", e.os_code, kind_name(e.kind),
                       logging::debug_quote(description));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(e.kind),
                     logging::debug_quote(own_text(e)));
}

std::ostream& operator<<(std::ostream& os, const IoError& e) { return os << to_string(e); }

}  // namespace zorv_pellux_common
