// Removal of a directory with everything in it, without ever following a
// symbolic link: links inside are removed as links, and a `path` that is
// itself a link is refused (ELOOP or ENOTDIR) with nothing removed. Entries
// are reached through directory descriptors, so a directory swapped for a
// link while the removal runs cannot lead it elsewhere.
#pragma once

#include <expected>
#include <string>

namespace ovra_client_vpn_uninstaller {

// Stops at the first failure and gives its errno; what was removed before
// stays removed.
std::expected<void, int> remove_tree(const std::string& path);

}  // namespace ovra_client_vpn_uninstaller
