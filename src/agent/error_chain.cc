/*
 * Renders an ErrorChain as one line of text, for strings and for streams.
 */
#include "agent/error_chain.h"

namespace ovra_vpn_client_agent {

std::string to_string(const ErrorChain& error) {
  std::string text;
  for (const auto& m : error.messages()) {
    // The separator goes only between messages, so {"a", "b"} gives "a: b".
    if (!text.empty()) text += ": ";
    text += m;
  }
  return text;
}

std::ostream& operator<<(std::ostream& os, const ErrorChain& error) { return os << to_string(error); }

}  // namespace ovra_vpn_client_agent
