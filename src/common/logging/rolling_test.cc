/*
 * Exercises the file end of logging through the same stack build_logging uses: a
 * DateRollingAppender behind a HeaderWriter, both sharing one header flag, in a scratch directory.
 * A FakeClock decides the day, so a test changes the date with set_today and the next write
 * switches files. The flag starts raised, so a fresh writer puts the header before its first line,
 * while a file started later gets its header after the line that started it. Tests read files back
 * only after flush, since RollingFile holds up to kWriteBufferSize bytes in memory.
 */
#include "common/logging/rolling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "scratch_dir.h"
#include "fixture_file.h"

namespace zorv_pellux_common::logging {
namespace {

namespace fs = std::filesystem;
using pellux_testing::FakeClock;
using pellux_testing::read_file;
using pellux_testing::ScratchDir;

const LocalDate kDay1{2025, 3, 4};
const LocalDate kDay2{2025, 3, 5};

// Two bytes, so expected contents stay short and the size sums of the move-aside tests can count
// the header exactly.
std::string fake_header() { return "H\n"; }

// Long runs of one byte shown as "<N x c>", so that failures stay readable.
std::string squeeze(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i;
    while (j < s.size() && s[j] == s[i]) ++j;
    // Runs of 17 or more collapse: twenty 'x' then "ab" become "<20 x x>ab", while a run of 16 is
    // kept as it is.
    if (j - i > 16) {
      out += "<" + std::to_string(j - i) + " x " + s[i] + ">";
    } else {
      out.append(s, i, j - i);
    }
    i = j;
  }
  return out;
}

void write_file(const std::string& path, const std::string& content) {
  pellux_testing::write_fixture(path, content);
}

class RollingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_ + "/logs";
    fs::create_directory(dir_);
    clock_ = std::make_shared<FakeClock>(std::chrono::system_clock::now(), kDay1);
    // Raised like the flag build_logging makes, so each writer's first line is preceded by the
    // header; tests that want no leading header clear it before make_writer.
    flag_ = std::make_shared<std::atomic<bool>>(true);
  }

  std::unique_ptr<HeaderWriter> make_writer() {
    auto appender = DateRollingAppender::build_inner(dir_, "p", clock_->today(), kKeptMovedAsideFiles, flag_, clock_);
    // EXPECT rather than ASSERT, since a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(appender) << (appender ? "" : to_string(appender.error()));
    return std::make_unique<HeaderWriter>(std::move(*appender), flag_, &fake_header);
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  ScratchDir scratch_{"pellux-rolling"};
  // Relies on scratch_ being declared, and so constructed, before root_.
  const std::string root_ = scratch_.path();
  std::string dir_;
  std::shared_ptr<FakeClock> clock_;
  HeaderFlag flag_;
};

TEST_F(RollingTest, FileNameIsPrefixAndLocalDate) {
  EXPECT_EQ(log_file_name("ovra_vpn_client_agent", kDay1), "ovra_vpn_client_agent_20250304.log");
  EXPECT_EQ(log_file_name("x", LocalDate{987, 12, 31}), "x_09871231.log");
}

TEST_F(RollingTest, FirstFileStartsWithTheHeaderEvenWhenItAlreadyHoldsLines) {
  // RollingFile opens with O_APPEND, so the earlier run's line stays and the header follows it.
  write_file(file("p_20250304.log"), "earlier run\n");
  auto w = make_writer();
  ASSERT_TRUE(w->write("one\n"));
  ASSERT_TRUE(w->write("two\n"));
  ASSERT_TRUE(w->flush());
  EXPECT_EQ(read_file(file("p_20250304.log")), "earlier run\nH\none\ntwo\n");
}

TEST_F(RollingTest, NewDayStartsANewFileWithTheLineThenTheHeader) {
  auto w = make_writer();
  ASSERT_TRUE(w->write("before midnight\n"));
  clock_->set_today(kDay2);
  ASSERT_TRUE(w->write("after midnight\n"));
  // The previous day's file was flushed and closed before the switch.
  EXPECT_EQ(read_file(file("p_20250304.log")), "H\nbefore midnight\n");
  ASSERT_TRUE(w->write("later\n"));
  ASSERT_TRUE(w->flush());
  // The line that brought the day change goes in first; DateRollingAppender raises the flag on
  // switching, and HeaderWriter writes the header once that line is through.
  EXPECT_EQ(read_file(file("p_20250305.log")), "after midnight\nH\nlater\n");
  // An earlier date is a change of day too.
  clock_->set_today(kDay1);
  ASSERT_TRUE(w->write("clock set back\n"));
  ASSERT_TRUE(w->flush());
  // The old day's file is opened again in append mode, so its content stays and the line plus a
  // fresh header are added.
  EXPECT_EQ(read_file(file("p_20250304.log")), "H\nbefore midnight\nclock set back\nH\n");
}

TEST_F(RollingTest, AFullFileFoundAtStartIsMovedAsideByTheFirstHeader) {
  const std::string full(kMaxLogFileSize, 'x');
  write_file(file("p_20250304.log"), full);
  auto w = make_writer();
  // open counted the existing 1 MiB; the leading header is the first write, finds size_ at the
  // limit, moves the file aside and raises the flag again, so "first" is followed by a second
  // header.
  ASSERT_TRUE(w->write("first\n"));
  ASSERT_TRUE(w->flush());
  EXPECT_EQ(squeeze(read_file(file("p_20250304.log.1"))), squeeze(full));
  EXPECT_EQ(read_file(file("p_20250304.log")), "H\nfirst\nH\n");
}

TEST_F(RollingTest, FileIsMovedAsideByTheLineAfterTheOneThatReachesTheLimit) {
  auto w = make_writer();
  // The check before "end\n" sees limit - 2 and passes; only the check before "next\n", seeing
  // limit + 2, moves the file aside.
  const std::string big(kMaxLogFileSize - 4, 'y');  // header "H\n" + big + "end\n" passes the limit by 2
  ASSERT_TRUE(w->write(big));
  ASSERT_TRUE(w->write("end\n"));
  ASSERT_TRUE(w->write("next\n"));
  ASSERT_TRUE(w->flush());
  EXPECT_EQ(squeeze(read_file(file("p_20250304.log.1"))), squeeze("H\n" + big + "end\n"));
  EXPECT_EQ(read_file(file("p_20250304.log")), "next\nH\n");
}

TEST_F(RollingTest, MovingAsideKeepsThirtyOneFiles) {
  const std::string base = file("p_20250304.log");
  for (int n = 1; n <= 31; ++n) write_file(base + "." + std::to_string(n), "old " + std::to_string(n));
  write_file(base, std::string(kMaxLogFileSize, 'z'));
  // No leading header, so "fresh\n" itself is the first write and triggers the move aside.
  flag_->store(false);
  auto w = make_writer();
  ASSERT_TRUE(w->write("fresh\n"));
  ASSERT_TRUE(w->flush());
  EXPECT_EQ(squeeze(read_file(base + ".1")), squeeze(std::string(kMaxLogFileSize, 'z')));
  EXPECT_EQ(read_file(base + ".2"), "old 1");
  // The unlink of ".31" drops "old 31" first; renames then run from .30 onto .31 down to the live
  // file onto .1, so each kept file moves up one.
  EXPECT_EQ(read_file(base + ".31"), "old 30");
  EXPECT_FALSE(fs::exists(base + ".32"));
  EXPECT_EQ(read_file(base), "fresh\nH\n");
}

TEST_F(RollingTest, AFailedMoveAsideIsWarnedAndWritingGoesOn) {
  const std::string base = file("p_20250304.log");
  write_file(base, std::string(kMaxLogFileSize, 'z'));
  // The oldest kept file cannot be renamed onto the non-empty directory in its way.
  write_file(base + ".30", "old 30");
  // Renaming .30 onto this fails with EISDIR; the loop goes on, .29 is missing (ENOENT, ignored)
  // and the live file still reaches .1. The recorded failure skips the reopen in move_aside, so
  // write opens the new file itself.
  fs::create_directory(base + ".31");
  write_file(base + ".31/keep", "");
  flag_->store(false);
  auto w = make_writer();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(w->write("still written\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: Failed to rotate logfile " + base + ": Is a directory (os error 21)\n");
  ASSERT_TRUE(w->flush());
  // The other files moved on; the line went to a new file.
  EXPECT_EQ(squeeze(read_file(base + ".1")), squeeze(std::string(kMaxLogFileSize, 'z')));
  EXPECT_EQ(read_file(base + ".30"), "old 30");
  // The flush in move_aside succeeded, so the flag was not withdrawn and the header follows the
  // line.
  EXPECT_EQ(read_file(base), "still written\nH\n");
}

TEST_F(RollingTest, ControlBytesAreEscapedApartFromTheFinalLineFeed) {
  struct Case {
    std::string line;
    std::string written;
  };
  const Case cases[] = {
      {"a\tb\r\n", "a\\x09b\\x0D\n"},
      {"no final line feed\x1b", "no final line feed\\x1B"},
      {"two\nlines\n", "two\\x0Alines\n"},
      {"del\x7f and \xC3\xA9 \xFF\n", "del\\x7F and \xC3\xA9 \xFF\n"},
      {"plain\n", "plain\n"},
      {std::string("nul\0!\n", 6), "nul\\x00!\n"},
  };
  auto w = make_writer();
  std::string expected = "H\n";
  for (const auto& c : cases) {
    // Bytes from 0x80 up pass unchanged and only the last line feed stays as is; an inner one
    // becomes \x0A.
    EXPECT_EQ(escape_control_bytes(c.line), c.written);
    auto n = w->write(c.line);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, c.line.size());  // the length as received is reported
    expected += c.written;
  }
  ASSERT_TRUE(w->flush());
  EXPECT_EQ(read_file(file("p_20250304.log")), expected);
}

TEST_F(RollingTest, ARemovedDirectoryIsMadeAgainAtTheNextDay) {
  auto w = make_writer();
  ASSERT_TRUE(w->write("one\n"));
  ASSERT_TRUE(w->flush());
  fs::remove_all(dir_);
  // The open descriptor still names the unlinked file, so this write succeeds and nothing is
  // recreated yet.
  ASSERT_TRUE(w->write("into the unlinked file\n"));
  const mode_t old_mask = umask(022);
  clock_->set_today(kDay2);
  // Opening the new day's file fails, open recreates the directory with create_dir_all at 0777,
  // and the 022 mask leaves 0755.
  ASSERT_TRUE(w->write("new day\n"));
  umask(old_mask);
  ASSERT_TRUE(w->flush());
  EXPECT_EQ(read_file(file("p_20250305.log")), "new day\nH\n");
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(RollingTest, NewDayFileThatCannotBeOpenedKeepsThePreviousFile) {
  auto w = make_writer();
  ASSERT_TRUE(w->write("one\n"));
  fs::create_directory(file("p_20250305.log"));
  clock_->set_today(kDay2);
  const std::string warning = "WARNING: failed to open new dated log file for p in '" + dir_ +
                              "': Is a directory (os error 21); continuing on previous file\n";
  testing::internal::CaptureStderr();
  // After a failed switch date_ stays on the old day, so each write tries again and warns again:
  // twice here.
  ASSERT_TRUE(w->write("two\n"));
  ASSERT_TRUE(w->write("three\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + warning);
  fs::remove(file("p_20250305.log"));
  // With the directory gone the switch now works; the previous day's lines were flushed into its
  // own file first.
  ASSERT_TRUE(w->write("four\n"));
  ASSERT_TRUE(w->flush());
  EXPECT_EQ(read_file(file("p_20250304.log")), "H\none\ntwo\nthree\n");
  EXPECT_EQ(read_file(file("p_20250305.log")), "four\nH\n");
}

TEST_F(RollingTest, FilesAreCreatedWithMode0666UnderTheMaskAndCloseOnExec) {
  const mode_t old_mask = umask(022);
  auto w = make_writer();
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(file("p_20250304.log").c_str(), &st), 0);
  // 0666 with the 022 mask removed gives 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Every descriptor of this process that names the log file is close-on-exec.
  int seen = 0;
  // Reads the links in /proc/self/fd, a Linux interface; a link that cannot be read yields an
  // empty path and is skipped.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != file("p_20250304.log")) continue;
    const int fd = std::stoi(entry.path().filename());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++seen;
  }
  EXPECT_EQ(seen, 1);
}

TEST(SystemInfoHeaderTest, FourLinesInOrder) {
  // A translated x86_64 process on Apple silicon.
  const HeaderFacts facts{"3.14.2", "macos", "x86_64", "arm64", "14.5.0", "alice"};
  // Checks order and layout: each line starts with "# ", and the device architecture follows the
  // build one in parentheses.
  EXPECT_EQ(format_system_info_header(facts),
            "# Ovra VPN Client, version: 3.14.2 (build 0.1.12721.0)\n"
            "# Platform: macos x86_64 (device arm64)\n"
            "# OS version: 14.5.0\n"
            "# User: alice\n");
}

}  // namespace
}  // namespace zorv_pellux_common::logging
