// The credentials file reader over any file contents, against a small model
// of the format: line 1 is the user name and line 2 the password, each
// exactly as read without its line end (LF, or CR LF); line 3 trimmed is the
// MFA code, none when blank; the checks run in the order read, line count,
// user name, password, MFA code, and the first failure's text is the result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/input_validation.h"
#include "common/base/text.h"
#include "daemon_sdk/credentials_file_helper.h"
#include "fuzz_support.h"

namespace {

namespace cf = zorv_pellux_client_daemon_sdk::credentials_file_helper;
namespace iv = zorv_pellux_common::input_validation;
namespace text = zorv_pellux_common::text;
using pellux_fuzz::require;

const std::string& file_path() {
  static const std::string path = pellux_fuzz::scratch_dir() + "/credentials";
  return path;
}

// The next line of `rest` without its separator; nothing once `rest` is used up.
std::optional<std::string_view> take_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

struct Expected {
  std::string error;  // empty: accepted
  std::string_view username, password;
  std::optional<std::string_view> mfa_code;
};

Expected model(std::string_view bytes) {
  Expected e;
  if (!text::is_valid_utf8(bytes)) {
    e.error = "Unable to read credentials file: stream did not contain valid UTF-8";
    return e;
  }
  std::string_view rest = bytes;
  const auto user = take_line(rest);
  const auto pass = take_line(rest);
  if (!user || !pass) {
    e.error = "Credentials file must contain a username and password";
    return e;
  }
  e.username = *user;
  e.password = *pass;
  if (const auto third = take_line(rest)) {
    if (const std::string_view trimmed = text::trim_whitespace(*third); !trimmed.empty()) e.mfa_code = trimmed;
  }
  if (auto ok = iv::validate_no_control_chars(*user, iv::ValidationField::Username, 65536); !ok) {
    e.error = iv::to_string(ok.error());
  } else if (ok = iv::validate_no_control_chars(*pass, iv::ValidationField::Password, 65536); !ok) {
    e.error = iv::to_string(ok.error());
  } else if (e.mfa_code) {
    if (ok = iv::validate_mfa_code(*e.mfa_code); !ok) e.error = iv::to_string(ok.error());
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pellux_fuzz::write_file(file_path(), bytes);
  const auto read = cf::read_credentials_file(file_path());
  const Expected expected = model(bytes);
  if (!read) {
    require(read.error() == expected.error, "a refused file fails with the first failing check's text");
    return 0;
  }
  require(expected.error.empty(), "a file is accepted only when every check passes");
  require(read->username == expected.username, "the user name is line 1 as read");
  require(read->password.view() == expected.password, "the password is line 2 without its line end");
  require(read->mfa_code.has_value() == expected.mfa_code.has_value(), "an MFA code is there when line 3 is not blank");
  if (read->mfa_code) require(read->mfa_code->view() == *expected.mfa_code, "the MFA code is line 3 trimmed");
  return 0;
}
