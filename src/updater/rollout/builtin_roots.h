// The root certificates HTTPS requests trust: root_certificates.pem beside
// this file (where it comes from, and when, is written at its top), compiled
// in at build time. The system's own store is never read.
#pragma once

#include <string_view>

namespace zorv_pellux_client_updater::rollout {

// The certificates as one PEM text.
std::string_view builtin_roots_pem();

}  // namespace zorv_pellux_client_updater::rollout
