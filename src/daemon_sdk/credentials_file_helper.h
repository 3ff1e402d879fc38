// Reads the credentials file a user may keep for a profile: user name on the
// first line, password on the second, an optional MFA code on the third
// (later lines are ignored). Lines end with LF; a CR right before the LF
// belongs to the separator.
//
// The password and the MFA code live only in wiping buffers, and so does the
// file's contents while it is parsed: nothing secret stays in freed memory.
// Nothing is logged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/wiping_buffer.h"

namespace zorv_pellux_client_daemon_sdk::credentials_file_helper {

inline constexpr std::size_t kMaxUsernameBytes = 65536;
inline constexpr std::size_t kMaxPasswordBytes = 65536;
// A file longer than this is refused unread ("File too large"): far above the
// largest valid file, and it keeps an endless source from exhausting memory.
inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;

struct AuthCredentials {
  // The first line exactly as read.
  std::string username;
  // The second line exactly as read.
  zorv_pellux_common::wiping_buffer::WipingBuffer password;
  // The third line with white space trimmed; absent when that leaves nothing.
  std::optional<zorv_pellux_common::wiping_buffer::WipingBuffer> mfa_code;
};

// Reads and checks the file at `path`. Fails with a user-facing text:
//   "Unable to read credentials file: <os error text>" (also for bytes that
//     are not UTF-8: "... stream did not contain valid UTF-8"; for a file
//     longer than kMaxFileBytes: "... File too large (os error 27)"),
//   "Credentials file must contain a username and password",
//   or the display text of the first failing input check, in the order
//   user name, password, MFA code.
std::expected<AuthCredentials, std::string> read_credentials_file(std::string_view path);

}  // namespace zorv_pellux_client_daemon_sdk::credentials_file_helper
