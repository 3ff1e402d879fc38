// The error of file-system and other I/O operations of the shared component.
//
// An IoError is either an operating-system error (its errno), a text of our
// own, or a wrapper around a path-check failure; its kind lets callers branch
// (e.g. "not found" leads to creation) without parsing texts. The display text
// is the errno's "Description (os error N)", the own text, or the inner
// error's display text.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "common/base/path_validation_error.h"

namespace zorv_pellux_common {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  Interrupted,
  WriteZero,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  // errno of the failed call; 0 when the error did not come from the system.
  int os_code = 0;
  // Own text, shown when there is no inner error.
  std::string message;
  // The wrapped path-check failure, when there is one.
  std::shared_ptr<const path_security::PathValidationError> inner;

  // The error of a failed system call.
  static IoError from_errno(int errno_value);
  // An error of the given kind with a text of our own.
  static IoError with_message(IoErrorKind kind, std::string message);
  // A permission error wrapping a path-check failure.
  static IoError wrapping(IoErrorKind kind, path_security::PathValidationError inner);
  // The error for a path that contains a NUL byte.
  static IoError nul_in_path();
  // A write that took no bytes, shown as "failed to write whole buffer". The
  // text is fixed and not stored, so making one allocates nothing (a signal
  // handler may).
  static IoError write_zero() noexcept;
};

// Maps an errno value to its kind.
IoErrorKind io_error_kind_of(int errno_value);

std::string to_string(const IoError& e);
std::string debug_string(const IoError& e);
std::ostream& operator<<(std::ostream& os, const IoError& e);

}  // namespace zorv_pellux_common
