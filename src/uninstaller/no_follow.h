// Opening directories without ever following a symbolic link, so that a
// folder swapped for a link between a check and its use leads nowhere.
#pragma once

#include <expected>
#include <string_view>

#include "common/base/io_error.h"
#include "common/base/unique_fd.h"

namespace ovra_client_vpn_uninstaller {

using zorv_pellux_common::IoError;
using zorv_pellux_common::UniqueFd;

// The directory `name` inside the directory open at `dir` (close-on-exec,
// read-only). A link there fails with ELOOP, anything else but a directory
// with ENOTDIR; on failure the result holds -1 and errno is set.
UniqueFd open_directory_at(int dir, const char* name);

// The directory at the absolute `path`, opened one component at a time from
// "/": a link anywhere in the path fails (ELOOP or ENOTDIR). A relative path
// fails with EINVAL.
[[nodiscard]] std::expected<UniqueFd, IoError> open_directory_no_follow(std::string_view path);

}  // namespace ovra_client_vpn_uninstaller
