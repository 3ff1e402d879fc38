#include "uninstaller/console.h"

#include <unistd.h>

#include "common/base/fd_io.h"

namespace ovra_client_vpn_uninstaller {

void StderrConsole::write_line(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message).push_back('\n');
  // A failure has nowhere else to be reported.
  (void)zorv_pellux_common::write_all(STDERR_FILENO, line);
}

}  // namespace ovra_client_vpn_uninstaller
