#include "daemon_sdk/credentials_file_helper.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "common/base/fd_io.h"
#include "common/base/io_error.h"
#include "common/base/text.h"
#include "common/base/unique_fd.h"
#include "common/input_validation.h"

namespace zorv_pellux_client_daemon_sdk::credentials_file_helper {

namespace {

namespace iv = zorv_pellux_common::input_validation;
using zorv_pellux_common::IoError;
using zorv_pellux_common::wiping_buffer::WipingBuffer;

constexpr std::string_view kReadFailed = "Unable to read credentials file: ";
constexpr std::string_view kTooFewLines = "Credentials file must contain a username and password";

// Reads the whole file straight into `out`, so that no copy of the contents
// passes through a buffer that is not wiped (which is why this is not
// read_all). Fails with EFBIG once the file passes kMaxFileBytes, so that an
// endless source such as a device cannot exhaust memory.
[[nodiscard]] std::expected<void, IoError> read_whole_file(const std::string& path, WipingBuffer& out) {
  // O_NONBLOCK: a FIFO named by mistake must not hang the caller; it has no
  // effect on regular files.
  zorv_pellux_common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  std::size_t chunk = 4096;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) return std::unexpected(IoError::from_errno(EFBIG));
    chunk = static_cast<std::size_t>(st.st_size) + 1;  // +1 to see the end at once
  }
  std::size_t used = 0;
  for (;;) {
    if (used > kMaxFileBytes) {
      out.clear();
      return std::unexpected(IoError::from_errno(EFBIG));
    }
    if (out.size() - used < chunk) out.resize(std::min(used + chunk, kMaxFileBytes + 1));
    const ssize_t n = zorv_pellux_common::retry_on_eintr(
        [&] { return ::read(fd.get(), out.data() + used, out.size() - used); });
    if (n < 0) {
      const int err = errno;
      out.clear();
      return std::unexpected(IoError::from_errno(err));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    chunk = std::max<std::size_t>(chunk, 4096);
  }
  out.resize(used);
  return {};
}

// "Unable to read credentials file: " and the error's text.
std::unexpected<std::string> read_failed(const IoError& e) {
  return std::unexpected(std::string(kReadFailed) + to_string(e));
}

// Splits off the next line: up to LF, with one CR right before the LF
// dropped. A last line without LF keeps whatever it ends with. Returns
// nothing once the text is used up (an empty text has no line at all).
std::optional<std::string_view> next_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const std::size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) {
    const std::string_view line = rest;
    rest = {};
    return line;
  }
  std::string_view line = rest.substr(0, lf);
  rest.remove_prefix(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

namespace {

std::expected<AuthCredentials, std::string> read_and_check(std::string_view path) {
  const std::string path_text(path);
  if (path_text.find('\0') != std::string::npos) {
    return read_failed(IoError::nul_in_path());
  }

  // Wiped when it goes out of scope, on every path.
  WipingBuffer contents;
  if (auto read = read_whole_file(path_text, contents); !read) return read_failed(read.error());
  if (!zorv_pellux_common::text::is_valid_utf8(contents.view())) {
    return std::unexpected(std::string(kReadFailed) + "stream did not contain valid UTF-8");
  }

  std::string_view rest = contents.view();
  const auto username = next_line(rest);
  const auto password = next_line(rest);
  if (!username || !password) return std::unexpected(std::string(kTooFewLines));
  const auto third = next_line(rest);

  // Everything checked below is a view into `contents`; only the accepted
  // values are copied out, the secrets into wiping buffers.
  std::optional<std::string_view> mfa_code;
  if (third) {
    const std::string_view trimmed = zorv_pellux_common::text::trim_whitespace(*third);
    if (!trimmed.empty()) mfa_code = trimmed;
  }

  if (auto ok = iv::validate_no_control_chars(*username, iv::ValidationField::Username, kMaxUsernameBytes);
      !ok) {
    return std::unexpected(iv::to_string(ok.error()));
  }
  if (auto ok = iv::validate_no_control_chars(*password, iv::ValidationField::Password, kMaxPasswordBytes);
      !ok) {
    return std::unexpected(iv::to_string(ok.error()));
  }
  if (mfa_code) {
    if (auto ok = iv::validate_mfa_code(*mfa_code); !ok) {
      return std::unexpected(iv::to_string(ok.error()));
    }
  }

  AuthCredentials credentials;
  credentials.username = std::string(*username);
  credentials.password = WipingBuffer(*password);
  if (mfa_code) credentials.mfa_code.emplace(*mfa_code);
  return credentials;
}

}  // namespace

std::expected<AuthCredentials, std::string> read_credentials_file(std::string_view path) {
  try {
    return read_and_check(path);
  } catch (const std::bad_alloc&) {
    // The file is bounded, but the host may still be short of memory; the
    // caller expects a text, never an exception.
    return read_failed(IoError::from_errno(ENOMEM));
  }
}

}  // namespace zorv_pellux_client_daemon_sdk::credentials_file_helper
