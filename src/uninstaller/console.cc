#include "uninstaller/console.h"

#include <unistd.h>

#include <cerrno>

namespace ovra_client_vpn_uninstaller {

void StderrConsole::write_line(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message).push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere else to report it
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace ovra_client_vpn_uninstaller
