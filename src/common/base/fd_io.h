// Reading and writing a descriptor whole, and retrying a call a signal cut short.
//
// The one place for the loops every unit needs around read(2), write(2) and
// calls that can fail with EINTR, so each caller says what it reads or writes
// and not how the system splits it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "common/base/io_error.h"

namespace zorv_pellux_common {

// Calls `call` again for as long as it fails with EINTR: a negative result
// with errno EINTR. Returns the first other result; on failure errno is left
// as the call set it. For open(2), chmod(2), waitpid(2), read(2) and the like:
//   UniqueFd fd(retry_on_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
template <class Call>
auto retry_on_eintr(Call&& call) noexcept(noexcept(call())) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// Writes all of `bytes`, through short writes and EINTR. A write that takes
// nothing (returns 0) ends it with IoError::write_zero(); the call allocates
// nothing and may be used in a signal handler.
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::string_view bytes) noexcept;

// Reads until end of file, or until `limit` bytes have been read; a caller
// that must tell "exactly the limit" from "more" passes limit + 1. Retries
// EINTR. On a read error the bytes read so far are lost with it.
[[nodiscard]] std::expected<std::string, IoError> read_all(int fd, std::size_t limit);

}  // namespace zorv_pellux_common
