/*
 * Renders a PathValidationError in three ways. to_string gives a message for people, debug_string
 * gives a struct-like form with quoted fields, and operator<< streams the to_string form.
 * kind_name supplies the bare enumerator name that debug_string opens with. Only CannotAccess and
 * CannotCanonicalize show the error text, in both forms; the other kinds print the path alone.
 */
#include "common/base/path_validation_error.h"

#include <fmt/format.h>

#include "common/log/log.h"

namespace zorv_pellux_common::path_security {

std::string_view kind_name(PathValidationError::Kind kind) {
  using K = PathValidationError::Kind;
  switch (kind) {
    case K::NotFound: return "NotFound";
    case K::CannotAccess: return "CannotAccess";
    case K::Symlink: return "Symlink";
    case K::CannotCanonicalize: return "CannotCanonicalize";
    case K::NotCanonical: return "NotCanonical";
    case K::NetworkPath: return "NetworkPath";
    case K::MappedNetworkDrive: return "MappedNetworkDrive";
    case K::MissingDriveLetter: return "MissingDriveLetter";
  }
  // Reached only for a value outside the declared enumerators, such as one cast from an integer.
  return "?";
}

namespace {
// Picks the kinds whose debug form gets an error field. to_string keeps its own matching choice in
// its switch, so a new kind with error text belongs in both.
bool carries_error(PathValidationError::Kind kind) {
  return kind == PathValidationError::Kind::CannotAccess ||
         kind == PathValidationError::Kind::CannotCanonicalize;
}
}  // namespace

std::string to_string(const PathValidationError& e) {
  using K = PathValidationError::Kind;
  switch (e.kind) {
    case K::NotFound: return fmt::format("Path not found: {}", e.path);
    case K::CannotAccess: return fmt::format("Cannot access path: {}: {}", e.path, e.error);
    case K::Symlink: return fmt::format("Path is a symlink: {}", e.path);
    case K::CannotCanonicalize: return fmt::format("Cannot canonicalize path: {}: {}", e.path, e.error);
    case K::NotCanonical: return fmt::format("Path is not canonical: {}", e.path);
    case K::NetworkPath: return fmt::format("Network path not allowed: {}", e.path);
    case K::MappedNetworkDrive: return fmt::format("Mapped network drive not allowed: {}", e.path);
    case K::MissingDriveLetter: return fmt::format("Path missing drive letter: {}", e.path);
  }
  // For a value outside the enumerators, the bare path stands as the message.
  return e.path;
}

std::string debug_string(const PathValidationError& e) {
  if (carries_error(e.kind)) {
    // The doubled braces are fmt's escape for literal braces, and both fields pass through
    // debug_quote.
    return fmt::format("{} {{ path: {}, error: {} }}", kind_name(e.kind),
                       logging::debug_quote(e.path), logging::debug_quote(e.error));
  }
  return fmt::format("{} {{ path: {} }}", kind_name(e.kind), logging::debug_quote(e.path));
}

std::ostream& operator<<(std::ostream& os, const PathValidationError& e) {
  return os << to_string(e);
}

}  // namespace zorv_pellux_common::path_security
