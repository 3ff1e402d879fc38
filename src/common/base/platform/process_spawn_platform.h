// What spawn_process needs of the platform it is built for: the caller's
// environment, and the file actions that close or keep descriptors in the
// child, which the two systems spell differently.
#pragma once

#include <spawn.h>

#include <expected>

#include "common/base/io_error.h"

namespace zorv_pellux_common::platform {

// The posix_spawn set-up calls give their error number as their result.
[[nodiscard]] inline std::expected<void, IoError> spawn_result(int rc) {
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  return {};
}

class ProcessSpawnPlatform {
 public:
  virtual ~ProcessSpawnPlatform() = default;

  // The caller's environment.
  virtual char** caller_environment() const = 0;

  // Adds to `actions` (or `flags`) what closes every descriptor of the child
  // beyond 0-2, except `kept` when it is not -1. `inherited[i]` tells whether
  // standard stream i is the caller's, untouched by an earlier action.
  [[nodiscard]] virtual std::expected<void, IoError> close_other_descriptors(posix_spawn_file_actions_t& actions,
                                                                             short& flags, const bool (&inherited)[3],
                                                                             int kept) const = 0;

  // Adds to `actions` what keeps the close-on-exec descriptor `fd` open
  // across the exec.
  [[nodiscard]] virtual std::expected<void, IoError> keep_across_exec(posix_spawn_file_actions_t& actions,
                                                                      int fd) const = 0;
};

// The implementation for the platform this program is built for. It keeps no
// state and lives for the whole process.
const ProcessSpawnPlatform& process_spawn_platform();

}  // namespace zorv_pellux_common::platform
