/*
 * StderrConsole joins prefix, message and a line feed in one buffer and passes it to a single
 * write_all on descriptor 2.
 */
#include "uninstaller/console.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "common/base/fd_io.h"

namespace ovra_client_vpn_uninstaller {

void StderrConsole::write_line(std::string_view prefix, std::string_view message) {
  const std::size_t size = prefix.size() + message.size() + 1;
  char small[PIPE_BUF];
  std::string large;
  char* line = small;
  // A line of at most PIPE_BUF bytes stays in the stack buffer. Only a longer one allocates:
  // "ERROR: " (7 bytes) plus a 13-byte message plus the line feed is 21 bytes and needs no heap.
  if (size > sizeof small) {
    large.resize(size);
    line = large.data();
  }
  std::memcpy(line, prefix.data(), prefix.size());
  std::memcpy(line + prefix.size(), message.data(), message.size());
  line[size - 1] = '\n';
  // A failure has nowhere else to be reported.
  (void)zorv_pellux_common::write_all(STDERR_FILENO, {line, size});
}

}  // namespace ovra_client_vpn_uninstaller
