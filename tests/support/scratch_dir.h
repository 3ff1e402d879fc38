// A scratch directory for one test: made under /tmp with a name that starts
// with `prefix`, given by its canonical path (so it compares equal to what
// the code under test resolves), searchable by every user (so a child dropped
// to "nobody" can reach it), and removed with all it holds when it goes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace pellux_testing {

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "pellux-test") {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    std::error_code ec;
    path_ = std::filesystem::canonical(pattern, ec).string();
    if (ec || ::chmod(path_.c_str(), 0755) != 0) {
      std::filesystem::remove_all(pattern, ec);
      throw std::runtime_error("cannot prepare scratch directory " + pattern);
    }
    std::lock_guard lock(live().mu);
    live().dirs.emplace_back(::getpid(), path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::lock_guard lock(live().mu);
    std::erase(live().dirs, std::pair(::getpid(), path_));
  }

  // Removes every scratch directory this process made and still holds: for
  // a child process that ends with _exit, which runs no destructors.
  static void remove_all_live() {
    std::lock_guard lock(live().mu);
    std::error_code ec;
    for (const auto& [pid, path] : live().dirs) {
      if (pid == ::getpid()) std::filesystem::remove_all(path, ec);
    }
    std::erase_if(live().dirs, [](const auto& d) { return d.first == ::getpid(); });
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  struct Live {
    std::mutex mu;
    std::vector<std::pair<pid_t, std::string>> dirs;  // maker, path
  };
  // Never destroyed: a scratch directory may outlive static destruction.
  static Live& live() {
    static Live* l = new Live;
    return *l;
  }

  std::string path_;
};

// A scratch directory for a death test run in the "threadsafe" style, where
// the child re-executes the test program: the parent makes it, and the child
// finds the same one through the environment (variable `variable`).
class DeathTestScratchDir {
 public:
  explicit DeathTestScratchDir(std::string_view prefix, std::string variable = "PELLUX_DEATH_TEST_DIR")
      : variable_(std::move(variable)) {
    if (const char* existing = std::getenv(variable_.c_str())) {
      path_ = existing;
      return;
    }
    owned_.emplace(prefix);
    path_ = owned_->path();
    ::setenv(variable_.c_str(), path_.c_str(), 1);
  }
  ~DeathTestScratchDir() {
    if (owned_) ::unsetenv(variable_.c_str());
  }
  DeathTestScratchDir(const DeathTestScratchDir&) = delete;
  DeathTestScratchDir& operator=(const DeathTestScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::string variable_;
  std::optional<ScratchDir> owned_;
  std::filesystem::path path_;
};

}  // namespace pellux_testing
