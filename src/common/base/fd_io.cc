/*
 * Loops over read(2) and write(2) until the whole buffer, end of file or a byte limit is reached.
 * Each call is wrapped in retry_on_eintr, and each other failure becomes an IoError built from
 * errno.
 */
#include "common/base/fd_io.h"

#include <unistd.h>

#include <algorithm>

namespace zorv_pellux_common {

std::expected<void, IoError> write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    // Without this, a write that returns 0 removes nothing from `bytes`, so the loop would repeat
    // forever.
    if (n == 0) return std::unexpected(IoError::write_zero());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, IoError> read_all(int fd, std::size_t limit) {
  std::string content;
  char buffer[8192];
  while (content.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - content.size());
    const ssize_t n = retry_on_eintr([&] { return ::read(fd, buffer, want); });
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace zorv_pellux_common
