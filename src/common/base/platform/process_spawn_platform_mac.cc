#include <crt_externs.h>
#include <unistd.h>

#include "common/base/platform/process_spawn_platform.h"

namespace zorv_pellux_common::platform {
namespace {

class MacProcessSpawnPlatform final : public ProcessSpawnPlatform {
 public:
  // `environ` is not reachable from a shared library here.
  char** caller_environment() const override { return *_NSGetEnviron(); }

  // No closefrom action here: every descriptor is closed at the exec unless an
  // action made it or it is passed on by name.
  [[nodiscard]] std::expected<void, IoError> close_other_descriptors(posix_spawn_file_actions_t& actions,
                                                                     short& flags, const bool (&inherited)[3],
                                                                     int kept) const override {
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (!inherited[fd]) continue;
      if (auto kept_open = spawn_result(posix_spawn_file_actions_addinherit_np(&actions, fd)); !kept_open) return kept_open;
    }
    // The exec opens the program file through /dev/fd before descriptors are
    // closed, so `kept` needs nothing unless keep_across_exec passes it on.
    (void)kept;
    return {};
  }

  [[nodiscard]] std::expected<void, IoError> keep_across_exec(posix_spawn_file_actions_t& actions,
                                                              int fd) const override {
    return spawn_result(posix_spawn_file_actions_addinherit_np(&actions, fd));
  }
};

}  // namespace

const ProcessSpawnPlatform& process_spawn_platform() {
  // Never destroyed: a thread may start a child while the process exits.
  static const MacProcessSpawnPlatform& platform = *new MacProcessSpawnPlatform();
  return platform;
}

}  // namespace zorv_pellux_common::platform
