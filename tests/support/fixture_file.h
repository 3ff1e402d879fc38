// Writes the files a test sets up, so that a set-up that fails says why: a
// file that cannot be written throws with its path and the system's reason
// (GoogleTest reports it as the test's failure) instead of leaving the test
// to fail later on an assertion about something else. And reads a file whole,
// for the checks of what the code under test wrote.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/base/fd_io.h"

namespace pellux_testing {

// Creates or replaces `path` with `contents` (mode 0666 less the umask, as
// a stream would make it).
inline void write_fixture(const std::filesystem::path& path, std::string_view contents) {
  const auto fail = [&](const char* what) {
    throw std::runtime_error("cannot " + std::string(what) + " fixture file " + path.string() + ": " +
                             std::strerror(errno));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("create");
  if (auto written = zorv_pellux_common::write_all(fd, contents); !written) {
    ::close(fd);
    errno = written.error().os_code;
    fail("write");
  }
  if (::close(fd) != 0) fail("write");
}

// All that `path` holds, byte for byte; empty when it is missing or cannot be
// read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace pellux_testing
