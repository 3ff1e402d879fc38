#include "common/base/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/text.h"
#include "common/base/unique_fd.h"

namespace zorv_pellux_common::text_file {

std::expected<std::string, IoError> read_utf8(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(IoError::nul_in_path());
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!fd && errno == EINTR);
  if (!fd) return std::unexpected(IoError::from_errno(errno));

  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(IoError::from_errno(errno));
    }
  }
  if (!text::is_valid_utf8(content)) {
    return std::unexpected(IoError::with_message(IoErrorKind::Other, std::string(kNotUtf8)));
  }
  return content;
}

}  // namespace zorv_pellux_common::text_file
