// Directory trees of a shape that tests need in bulk: very deep or very wide.
// Made through descriptors, so that depth is not bounded by the length of a
// path; removed by a program that takes any depth.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pellux_testing {

// `levels` directories "d", each inside the one before, below the existing
// directory `top`; each level also holds an empty file "f" when `with_files`.
// False at the first step that fails.
inline bool make_nested_directories(const std::string& top, int levels, bool with_files = false) {
  int level = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; level >= 0 && i < levels; ++i) {
    int next = -1;
    if (::mkdirat(level, "d", 0755) == 0) {
      if (with_files) ::close(::openat(level, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ::close(level);
    level = next;
  }
  if (level < 0) return false;
  ::close(level);
  return true;
}

// `count` empty directories "d0", "d1"... in the existing directory `dir`.
inline bool make_sibling_directories(const std::string& dir, int count) {
  const int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  int made = 0;
  while (made < count && ::mkdirat(parent, ("d" + std::to_string(made)).c_str(), 0755) == 0) ++made;
  ::close(parent);
  return made == count;
}

// Removes `path` with everything in it, whatever its depth (the standard
// library's removal goes by whole paths, which a deep tree outgrows).
inline bool remove_deep_tree(const std::string& path) {
  if (path.find('\'') != std::string::npos) return false;
  return std::system(("rm -rf '" + path + "'").c_str()) == 0;
}

}  // namespace pellux_testing
