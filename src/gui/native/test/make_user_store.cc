// Stands in for the daemon in the script tests: creates the machine-wide user
// metrics store at its fixed place (inside the test sandbox), as the daemon
// does at its start. Prints nothing; exits 1 with the error on failure.
#include <cstdio>
#include <filesystem>

#include "common/metrics/store.h"

int main() {
  namespace store = zorv_pellux_common::metrics::store;
  auto dir = store::shared_metrics_dir();
  if (!dir) {
    std::fprintf(stderr, "%s\n", store::to_string(dir.error()).c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  auto created = store::MetricsDb::create_user_store(*dir);
  if (!created) {
    std::fprintf(stderr, "%s\n", store::to_string(created.error()).c_str());
    return 1;
  }
  return 0;
}
