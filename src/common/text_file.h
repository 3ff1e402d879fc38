// Reading a whole file as UTF-8 text, with the error texts the system shows.
#pragma once

#include <expected>
#include <ostream>
#include <string>

namespace zorv_pellux_common::text_file {

struct ReadError {
  // The errno of the failed call, or 0 when the content is not valid UTF-8.
  int os_error = 0;

  bool not_found() const;
};

// "No such file or directory (os error 2)", or
// "stream did not contain valid UTF-8".
std::string to_string(const ReadError& error);
std::ostream& operator<<(std::ostream& os, const ReadError& error);

// The whole content of `path`, which must be valid UTF-8. The descriptor is
// opened close-on-exec and closed before returning.
std::expected<std::string, ReadError> read_utf8(const std::string& path);

}  // namespace zorv_pellux_common::text_file
