/*
 * Turns an HttpError into the one-line text the header lists; operator<< writes exactly that text.
 */
#include "updater/rollout/http_client.h"

namespace zorv_pellux_client_updater::rollout {

std::string to_string(const HttpError& error) {
  switch (error.kind) {
    case HttpError::Kind::Timeout: return "request timed out";
    case HttpError::Kind::Network: return "network error: " + error.description;
    case HttpError::Kind::Other: return "http error: " + error.description;
  }
  // Reached only for a kind outside the three enumerators, which yields an empty string.
  return {};
}

std::ostream& operator<<(std::ostream& out, const HttpError& error) { return out << to_string(error); }

}  // namespace zorv_pellux_client_updater::rollout
