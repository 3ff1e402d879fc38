// Whether the test runs inside tests/sandbox/run (CTest starts the suites
// named "Sandboxed*" there with PELLUX_SANDBOXED=1).
#pragma once

#include <cstdlib>
#include <string_view>

namespace pellux_testing {

inline bool in_sandbox() {
  const char* v = std::getenv("PELLUX_SANDBOXED");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace pellux_testing
