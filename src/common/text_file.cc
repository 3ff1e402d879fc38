#include "common/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

namespace zorv_pellux_common::text_file {

bool ReadError::not_found() const { return os_error == ENOENT; }

std::string to_string(const ReadError& error) {
  if (error.os_error == 0) return "stream did not contain valid UTF-8";
  return text::os_error_text(error.os_error);
}

std::ostream& operator<<(std::ostream& os, const ReadError& error) {
  return os << to_string(error);
}

std::expected<std::string, ReadError> read_utf8(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(ReadError{errno});

  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(ReadError{err});
    }
  }
  ::close(fd);
  if (!text::is_valid_utf8(content)) return std::unexpected(ReadError{0});
  return content;
}

}  // namespace zorv_pellux_common::text_file
