// What the fuzz targets share: a property check that stops the run whatever
// the build's NDEBUG says, a scratch directory for targets that read files,
// and environment variables set without growing memory.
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

// An environment variable a target sets to fuzzed values. setenv keeps a copy
// of every value ever set, which millions of runs would pile up; this entry
// lives in a buffer of its own that the environment points to while set.
class EnvironmentVariable {
 public:
  explicit EnvironmentVariable(std::string name) : name_(std::move(name)) {}
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
  ~EnvironmentVariable() { unset(); }

  // Sets the variable to `value` when it holds no NUL byte; returns whether it did.
  bool set(std::string_view value) {
    unset();
    if (value.find('\0') != std::string_view::npos) return false;
    entry_ = name_ + "=" + std::string(value);
    require(::putenv(entry_.data()) == 0, "the variable can be set");
    return true;
  }
  void unset() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::string entry_;
};

}  // namespace pellux_fuzz
