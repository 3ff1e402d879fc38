// validateOvpnFilePath: its order of checks and each text.
#include "gui/native/module_functions/ovpn_file_path.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace ovra_client_vpn_gui_native {
namespace {

TEST(ValidateOvpnFilePath, ChecksInOrderAndTheFirstFailureGivesItsText) {
  pellux_testing::ScratchDir dir("gui-ovpn-path");
  const std::string file = dir / "work.ovpn";
  std::ofstream(file) << "client\n";

  // "/" spelled out to a given length: "/./././." ends on "." and exists.
  auto root_of_length = [](std::size_t bytes) {
    // Builds "/" followed by "./" pairs and, for an odd remainder, a final ".": length 4 gives
    // "/./.", and length 5 gives "/././", both naming the root.
    std::string p = "/";
    while (p.size() + 2 <= bytes) p += "./";
    if (p.size() < bytes) p += ".";
    return p;
  };
  const std::string empty = "Path cannot be empty";
  const std::string too_long = "Path exceeds maximum length of 4096 bytes";
  const std::string invalid = "Path contains invalid characters (NoControlChars)";
  struct Case {
    const char* name;
    std::string path;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"an existing file", file, ""},
      {"an existing directory", dir.path(), ""},
      {"the empty text", "", empty},
      {"three spaces", "   ", empty},
      {"5000 spaces: empty, not too long", std::string(5000, ' '), empty},
      {"Unicode white space only", "\u3000\u00a0\t", empty},
      {"4095 bytes, existing", root_of_length(4095), ""},
      // Within the limit, but this system's stat() takes at most 4095 bytes.
      {"exactly 4096 bytes", root_of_length(4096), "File not found: " + root_of_length(4096)},
      {"4097 bytes, existing", root_of_length(4097), too_long},
      {"4097 bytes with a line feed: length first", root_of_length(4096) + "\n", too_long},
      {"ends in a line feed", file + "\n", invalid},
      {"holds a tab", dir / "a\tb.ovpn", invalid},
      {"holds U+0085", file + "\u0085", invalid},
      {"holds NUL", std::string(file + std::string(1, '\0') + "x"), invalid},
      {"missing", dir / "missing.ovpn", "File not found: " + (dir / "missing.ovpn")},
      {"a leading space before an existing file", " " + file, "File not found:  " + file},
      {"a trailing space after an existing file", file + " ", "File not found: " + file + " "},
  };
  // These two checks make sure the helper really built the lengths that the boundary cases rely
  // on.
  ASSERT_EQ(root_of_length(4096).size(), 4096u);
  ASSERT_EQ(root_of_length(4097).size(), 4097u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validate_ovpn_file_path(c.path);
    // An empty expected error marks a path that must pass.
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace ovra_client_vpn_gui_native
