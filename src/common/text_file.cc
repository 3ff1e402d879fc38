/*
 * Reads a whole file into a string and accepts it only when the content is valid UTF-8, reporting
 * open and read failures through the errno of the call that failed.
 */
#include "common/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

namespace zorv_pellux_common::text_file {

std::expected<std::string, IoError> read_utf8(const std::string& path) {
  // A path holding a NUL byte would be cut short by c_str(), so it is refused before any open.
  if (path.find('\0') != std::string::npos) return std::unexpected(IoError::nul_in_path());
  int fd;
  // The open is retried for as long as a signal interrupts it.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));

  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // errno is saved before close, which could otherwise overwrite it.
      const int err = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(err));
    }
  }
  ::close(fd);
  // The check runs only after the whole file is read, so a multibyte sequence split across two
  // 8192-byte reads is still judged whole.
  if (!text::is_valid_utf8(content)) {
    return std::unexpected(IoError::with_message(IoErrorKind::Other, std::string(kNotUtf8)));
  }
  return content;
}

}  // namespace zorv_pellux_common::text_file
