#include "gui/native/module_functions/ovpn_file_path.h"

#include <sys/stat.h>

#include "common/input_validation.h"

namespace ovra_client_vpn_gui_native {

namespace iv = zorv_pellux_common::input_validation;

std::expected<void, std::string> validate_ovpn_file_path(std::string_view path) {
  if (auto valid = iv::validate_no_control_chars(path, iv::ValidationField::Path, iv::kPathMaxBytes); !valid) {
    return std::unexpected(iv::to_string(valid.error()));
  }
  // The character check has refused NUL already, so c_str() is the whole path.
  const std::string owned(path);
  struct stat st {};
  if (::stat(owned.c_str(), &st) != 0) return std::unexpected("File not found: " + owned);
  return {};
}

}  // namespace ovra_client_vpn_gui_native
