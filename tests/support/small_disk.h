// A small file system for tests of a full disk: a tmpfs of a given size
// mounted while the object lives. Mounting needs the private mount namespace
// of tests/sandbox/run (run such tests in a "Sandboxed*" suite).
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pellux_testing {

class SmallDisk {
 public:
  // Mounts a tmpfs of `size` (as mount(8) takes it: "128k") at `path`.
  SmallDisk(std::string path, const std::string& size) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0755) != 0 && errno != EEXIST) {
      error_ = "cannot make " + path_ + ": " + std::strerror(errno);
    } else if (::mount("pellux-small", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      error_ = "cannot mount a small file system at " + path_ + ": " + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when mounted; otherwise why not.
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  // Takes all free space but `left` bytes, in one file.
  void fill(off_t left = 0) {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const char block[4096] = {};
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block, sizeof block)) > 0;) size += n;
    if (::ftruncate(fd, size > left ? size - left : 0) != 0) error_ = "cannot leave room on the disk";
    ::close(fd);
  }
  // Gives back what fill took.
  void free_space() { ::unlink(filler().c_str()); }

 private:
  std::string filler() const { return path_ + "/filler"; }

  std::string path_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace pellux_testing
