/*
 * Implements the platform open that refuses symbolic links by adding O_NOFOLLOW_ANY to the
 * caller's flags and retrying on EINTR. A request limited to the kernel's lookup cache cannot be
 * honoured, so it fails immediately with errno EAGAIN. One stateless instance serves the whole
 * process through open_without_links_platform().
 */
#include <fcntl.h>

#include <cerrno>

#include "agent/provider/platform/open_without_links_platform.h"
#include "common/base/fd_io.h"

namespace ovra_vpn_client_agent::provider::platform {
namespace {

class MacOpenWithoutLinksPlatform final : public OpenWithoutLinksPlatform {
 public:
  // No lookup limited to the cache here.
  zorv_pellux_common::UniqueFd open(const std::string& path, int flags, Lookup lookup) const override {
    // The descriptor is empty and errno reads EAGAIN, matching what a Linux cache miss reports.
    if (lookup == Lookup::cached_only) {
      errno = EAGAIN;
      return {};
    }
    // A failed open gives -1 with the open's errno, which becomes an empty descriptor.
    return zorv_pellux_common::UniqueFd(
        zorv_pellux_common::retry_on_eintr([&] { return ::open(path.c_str(), flags | O_NOFOLLOW_ANY); }));
  }
};

}  // namespace

// The function-local static is initialised exactly once, even when several threads call this at
// the same time.
const OpenWithoutLinksPlatform& open_without_links_platform() {
  // Never destroyed, as every platform implementation.
  static const MacOpenWithoutLinksPlatform& platform = *new MacOpenWithoutLinksPlatform();
  return platform;
}

}  // namespace ovra_vpn_client_agent::provider::platform
