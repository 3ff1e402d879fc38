/*
 * Reads a whole file as UTF-8 text. It rejects a path with an embedded NUL, opens the file
 * read-only and close-on-exec with EINTR retries, and reads to the end with no size cap. Only then
 * does it validate the encoding.
 */
#include "common/base/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "common/base/fd_io.h"
#include "common/base/text.h"
#include "common/base/unique_fd.h"

namespace zorv_pellux_common::text_file {

std::expected<std::string, IoError> read_utf8(const std::string& path) {
  // c_str would end the path at the NUL and open a different file, so such a path fails before any
  // open.
  if (path.find('\0') != std::string::npos) return std::unexpected(IoError::nul_in_path());
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return std::unexpected(IoError::from_errno(errno));

  auto content = read_all(fd.get(), std::numeric_limits<std::size_t>::max());
  if (!content) return std::unexpected(std::move(content.error()));
  if (!text::is_valid_utf8(*content)) {
    return std::unexpected(IoError::with_message(IoErrorKind::Other, std::string(kNotUtf8)));
  }
  return content;
}

}  // namespace zorv_pellux_common::text_file
