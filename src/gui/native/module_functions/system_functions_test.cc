// getThirdPartyNotices' reading of the notices file.
#include "gui/native/module_functions/system_functions.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "scratch_dir.h"

namespace ovra_client_vpn_gui_native {
namespace {

// Each case gets a fresh LogCapture, so any event seen belongs to that case alone. Only the
// missing file and the symbolic link expect an error event. A non-UTF-8 file and a directory yield
// an empty result with nothing logged.
TEST(ThirdPartyNotices, TheTextOrEmptyWithAnErrorOnlyWhenThePathCheckFails) {
  pellux_testing::ScratchDir dir("gui-notices");
  const std::string text = "Library A\nMIT Licence \u00a9\n";
  std::ofstream(dir / "good.txt") << text;
  // A lone high byte followed by a newline is not valid UTF-8, yet the path itself passes the
  // check; this keeps the content failure apart from the path failure.
  std::ofstream(dir / "latin1.txt") << "caf\xe9\n";
  // The link points at the readable file, so its case shows the link is refused rather than
  // followed to good text.
  std::filesystem::create_symlink(dir / "good.txt", dir / "link.txt");
  struct Case {
    const char* name;
    std::string path;
    std::string result;
    std::string error;  // the error event's field, empty for no event
  };
  const Case cases[] = {
      {"a readable UTF-8 file", dir / "good.txt", text, ""},
      {"missing", dir / "missing.txt", "", "Path not found: " + (dir / "missing.txt")},
      {"a symbolic link", dir / "link.txt", "", "Path is a symlink: " + (dir / "link.txt")},
      {"not UTF-8", dir / "latin1.txt", "", ""},
      {"a directory: passes the check, cannot be read", dir.path(), "", ""},
  };
  for (const auto& c : cases) {
    // All cases share one loop body, so the trace names the case in any failure message.
    SCOPED_TRACE(c.name);
    pellux_testing::LogCapture logs;
    EXPECT_EQ(read_third_party_notices(c.path), c.result);
    const auto events = logs.events();
    if (c.error.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      // ASSERT rather than EXPECT, so events[0] is never read when no event was logged.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, zorv_pellux_common::logging::Level::Error);
      EXPECT_EQ(events[0].message, "Third-party licenses file failed path validation");
      EXPECT_EQ(events[0].field("error"), c.error);
    }
  }
}

}  // namespace
}  // namespace ovra_client_vpn_gui_native
