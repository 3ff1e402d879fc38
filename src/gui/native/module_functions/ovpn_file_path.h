// validateOvpnFilePath: the one check of user input in the module, for the
// OpenVPN configuration file the user picked.
//
// Checks in this order, the first failure giving its text:
//   "Path cannot be empty"                           nothing left after trimming Unicode white space
//   "Path exceeds maximum length of 4096 bytes"      the untrimmed path is longer
//   "Path contains invalid characters (NoControlChars)"  a control character (Cc) anywhere
//   "File not found: <path>"                         stat() of the untrimmed path fails
// Only emptiness looks at the trimmed copy. The kind of file, its name and its
// contents are not examined: a directory passes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ovra_client_vpn_gui_native {

std::expected<void, std::string> validate_ovpn_file_path(std::string_view path);

}  // namespace ovra_client_vpn_gui_native
