// One GET with the production HTTPS client, in a process of its own: for the
// tests that must start the TLS library afresh under an environment of their
// own (OPENSSL_CONF is read once, when the library starts).
//   updater_https_get ROOTS_PEM_FILE URL [CONNECT_TO...]
// Prints "response <status>" or "<Timeout|Network|Other>: <error text>" on
// one line and exits 0; exits 2 when it cannot read ROOTS_PEM_FILE or build
// the client.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "updater/rollout/standard_http_client.h"

namespace rollout = zorv_pellux_client_updater::rollout;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROOTS_PEM_FILE URL [CONNECT_TO...]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1]);
  std::stringstream roots;
  roots << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  auto client = rollout::StandardHttpClient::create_for_testing(roots.str(), std::vector<std::string>(argv + 3, argv + argc));
  if (!client) {
    std::fprintf(stderr, "%s\n", rollout::to_string(client.error()).c_str());
    return 2;
  }
  const auto response = (*client)->get(argv[2]);
  if (response) {
    std::printf("response %u\n", static_cast<unsigned>(response->status));
    return 0;
  }
  const char* kind = "Other";
  if (response.error().kind == rollout::HttpError::Kind::Timeout) kind = "Timeout";
  if (response.error().kind == rollout::HttpError::Kind::Network) kind = "Network";
  std::printf("%s: %s\n", kind, rollout::to_string(response.error()).c_str());
  return 0;
}
