// Removal of a directory with everything in it, without ever following a
// symbolic link: links inside are removed as links, and an absolute `path`
// with a link anywhere in it is refused (ELOOP or ENOTDIR) with nothing
// removed. Entries are reached through directory descriptors, so a directory
// swapped for a link while the removal runs cannot lead it elsewhere; a
// directory moved away while it was being emptied ends the removal (ESTALE).
//
// The removal stays on the file system (the mount) of `path`: a directory
// inside that is a mount point is not entered, and the removal stops there
// with nothing in it touched. It holds at most three descriptors at any depth,
// and memory for a small record per level of depth plus at most a bounded
// batch of names per level, however wide the tree. Running out of memory ends
// it like any other failure, with ENOMEM; it never throws.
#pragma once

#include <expected>
#include <string>

#include "common/base/io_error.h"

namespace ovra_client_vpn_uninstaller {

struct RemoveTreeError {
  zorv_pellux_common::IoError error;  // of the call that failed, or EXDEV
  std::string mount_point;  // EXDEV: the directory that was not entered
};

// The system's text for the error, or "<mount point> is a mount point of
// another file system; nothing in it was removed".
std::string to_string(const RemoveTreeError& e);

// Stops at the first failure; what was removed before stays removed.
std::expected<void, RemoveTreeError> remove_tree(const std::string& path);

}  // namespace ovra_client_vpn_uninstaller
