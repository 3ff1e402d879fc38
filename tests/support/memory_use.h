// The memory a test process uses, as the kernel counts it, for tests of code
// that must stay within bounds or carry on when memory runs out.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace pellux_testing {

// A figure of /proc/<pid>/status, this process's by default, in bytes
// ("VmSize": the address space, counted against RLIMIT_AS; "VmRSS": resident
// now; "VmHWM": resident at the peak), or 0 when it cannot be read.
inline std::size_t memory_figure(std::string_view name, pid_t pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  const std::string key = std::string(name) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

// Starts the peak (VmHWM) again from what is resident now. False when the
// kernel does not let it.
inline bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// Lets the process `pid` (this one by default) grow its address space by at
// most `room` bytes from now on (RLIMIT_AS). For a child process: the limit
// is never lifted. False when it could not be set.
inline bool limit_address_space_growth(std::size_t room, pid_t pid = 0) {
  const std::size_t in_use = memory_figure("VmSize", pid);
  if (in_use == 0) return false;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = in_use + room;
  return ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

}  // namespace pellux_testing
