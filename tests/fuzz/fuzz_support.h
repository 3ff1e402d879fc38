// What the fuzz targets share: a property check that stops the run whatever
// the build's NDEBUG says, and a scratch directory for targets that read
// files.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace pellux_fuzz {

// Aborts (so that libFuzzer keeps the input) when `holds` is false.
inline void require(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  std::abort();
}

// A fresh directory under $TMPDIR (else /tmp), removed when the run ends.
inline const std::string& scratch_dir() {
  // Never destroyed: the exit handler that removes it runs after static
  // destructors.
  static const std::string* dir = [] {
    const char* base = std::getenv("TMPDIR");
    auto* made = new std::string(std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pellux-fuzz.XXXXXX");
    require(::mkdtemp(made->data()) != nullptr, "the scratch directory can be made");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return made;
  }();
  return *dir;
}

// Writes `bytes` to `path`, replacing what was there.
inline void write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0, "the input file can be written");
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    require(n > 0, "the input file can be written");
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace pellux_fuzz
