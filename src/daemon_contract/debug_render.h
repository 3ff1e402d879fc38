// Debug renderings of the contract records that log lines show, e.g.
//   ConnectionStatus { profile_name: "work", state: Connected, last_updated_at: Some(5), ... }
// Enumeration fields show their name when known and the plain number otherwise;
// optional fields show Some(value) or None; map entries are listed by key.
#pragma once

#include <string>

#include "pellux.pb.h"

namespace pellux {

// Found by argument-dependent lookup when a record is logged as a debug field.
std::string debug_string(const ConnectionStatus& status);
std::string debug_string(const Warning& warning);

}  // namespace pellux
