// The credentials file reader over any file contents: it never crashes, and
// what it accepts passes the input checks it promises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/input_validation.h"
#include "common/text.h"
#include "daemon_sdk/credentials_file_helper.h"
#include "fuzz_support.h"

namespace {

namespace cf = zorv_pellux_client_daemon_sdk::credentials_file_helper;
namespace iv = zorv_pellux_common::input_validation;
using pellux_fuzz::require;

const std::string& file_path() {
  static const std::string path = pellux_fuzz::scratch_dir() + "/credentials";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pellux_fuzz::write_file(file_path(), bytes);
  auto read = cf::read_credentials_file(file_path());
  if (!read) {
    require(!read.error().empty(), "a failure has a text");
    return 0;
  }
  require(zorv_pellux_common::text::is_valid_utf8(bytes), "only UTF-8 files are accepted");
  require(iv::validate_no_control_chars(read->username, iv::ValidationField::Username, cf::kMaxUsernameBytes)
              .has_value(),
          "an accepted user name passes its check");
  require(iv::validate_no_control_chars(read->password.view(), iv::ValidationField::Password, cf::kMaxPasswordBytes)
              .has_value(),
          "an accepted password passes its check");
  if (read->mfa_code) {
    require(iv::validate_mfa_code(read->mfa_code->view()).has_value(), "an accepted MFA code passes its check");
  }
  require(bytes.starts_with(read->username), "the user name is the first line");
  return 0;
}
