// The root certificates HTTPS requests trust: Debian's copy of the Mozilla
// bundle, compiled in at build time. The system's own store is never read.
#pragma once

#include <string_view>

namespace zorv_pellux_client_updater::rollout {

// The certificates as one PEM text.
std::string_view builtin_roots_pem();

}  // namespace zorv_pellux_client_updater::rollout
