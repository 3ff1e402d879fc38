// validate_path over paths into a small fixture of links and odd names:
// whatever it accepts exists, is not a link, and is its own canonical form up
// to ASCII letter case.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/path_security.h"
#include "fuzz_support.h"

namespace {

namespace ps = zorv_pellux_common::path_security;
using pellux_fuzz::require;

// dir/, dir/file, Upper, "with space", "new\nline", "caf\xC3\xA9", links to the
// directory, to itself, to a file and to nothing.
const std::string& fixture() {
  static const std::string root = [] {
    const std::string r = pellux_fuzz::scratch_dir();
    require(::mkdir((r + "/dir").c_str(), 0755) == 0, "fixture");
    for (const char* name : {"/dir/file", "/Upper", "/with space", "/new\nline", "/caf\xC3\xA9"}) {
      pellux_fuzz::write_file(r + name, "x");
    }
    require(::symlink("dir", (r + "/to_dir").c_str()) == 0, "fixture");
    require(::symlink(".", (r + "/dir/self").c_str()) == 0, "fixture");
    require(::symlink("file", (r + "/dir/to_file").c_str()) == 0, "fixture");
    require(::symlink("nowhere", (r + "/dangling").c_str()) == 0, "fixture");
    return r;
  }();
  return root;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void check(const std::string& path) {
  const auto checked = ps::validate_path(path);
  if (!checked) {
    require(!ps::to_string(checked.error()).empty(), "a failure has a text");
    return;
  }
  require(path.find('\0') == std::string::npos, "no path with a NUL byte is accepted");
  struct stat st {};
  require(::lstat(path.c_str(), &st) == 0, "an accepted path exists");
  require(!S_ISLNK(st.st_mode), "an accepted path is not a link");
  char resolved[PATH_MAX];
  require(::realpath(path.c_str(), resolved) != nullptr, "an accepted path resolves");
  require(equal_ignoring_ascii_case(resolved, path), "an accepted path is canonical");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tail(reinterpret_cast<const char*>(data), size);
  check(fixture() + "/" + tail);
  check(fixture() + tail);
  check(tail);
  return 0;
}
