// The failure of a path check (validate_path in path_security.h).
//
// Its own header so that IoError, which can wrap one, and path_security,
// which produces them, both sit on it without including each other.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace zorv_pellux_common::path_security {

struct PathValidationError {
  // Declaration order is part of the type. The last three describe
  // drive-letter and network forms that no check on this platform produces.
  enum class Kind {
    NotFound,
    CannotAccess,
    Symlink,
    CannotCanonicalize,
    NotCanonical,
    NetworkPath,
    MappedNetworkDrive,
    MissingDriveLetter,
  };

  Kind kind;
  // The path under test, read as UTF-8 (invalid sequences replaced).
  std::string path;
  // The system error's text; only for CannotAccess and CannotCanonicalize.
  std::string error;

  friend bool operator==(const PathValidationError&, const PathValidationError&) = default;
};

std::string_view kind_name(PathValidationError::Kind kind);
// "Path not found: /x", "Cannot access path: /x: Permission denied (os error 13)", ...
std::string to_string(const PathValidationError& e);
// NotFound { path: "/x" }, CannotAccess { path: "/x", error: "..." }
std::string debug_string(const PathValidationError& e);
std::ostream& operator<<(std::ostream& os, const PathValidationError& e);

}  // namespace zorv_pellux_common::path_security
