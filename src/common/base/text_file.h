// Reading a whole file as UTF-8 text.
#pragma once

#include <expected>
#include <string>

#include "common/base/io_error.h"

namespace zorv_pellux_common::text_file {

// The text shown when a file's content is not valid UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The whole content of `path`, which must be valid UTF-8. Errors: the system's
// (kind NotFound for a missing file), or kind Other with kNotUtf8. The
// descriptor is opened close-on-exec and closed before returning.
[[nodiscard]] std::expected<std::string, IoError> read_utf8(const std::string& path);

}  // namespace zorv_pellux_common::text_file
