/*
 * Tests read_credentials_file end to end. Each case writes its contents to a fresh file in a
 * scratch directory, reads that file back, and checks either the parsed record or the exact error
 * text. Accepted and refused files are table-driven, and SCOPED_TRACE names the failing row.
 * Further tests cover system errors, the file-size bound and a FIFO.
 */
#include "daemon_sdk/credentials_file_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "fixture_file.h"

namespace {

namespace cfh = zorv_pellux_client_daemon_sdk::credentials_file_helper;

class CredentialsFileTest : public ::testing::Test {
 protected:
  // Each call makes a new file named credentials-0, credentials-1 and so on, so rows within one
  // test never overwrite each other.
  std::string write(const std::string& contents) {
    const std::string path = dir_ + "/credentials-" + std::to_string(counter_++);
    pellux_testing::write_fixture(path, contents);
    return path;
  }

  pellux_testing::ScratchDir scratch_{"pellux-credentials-test"};
  // Declared after scratch_, so it is initialized once the directory exists; moving it above
  // scratch_ would read an unbuilt member.
  const std::string dir_ = scratch_.path();
  int counter_ = 0;
};

// One file the reader must accept and the record it must yield; an absent mfa_code means no code
// is expected.
struct Accepted {
  const char* name;
  std::string contents;
  std::string username;
  std::string password;
  std::optional<std::string> mfa_code;
};

TEST_F(CredentialsFileTest, AcceptedFiles) {
  // Exactly kMaxUsernameBytes, the longest user name accepted; the refused table uses 65537 bytes.
  const std::string long_name(65536, 'u');
  // Rows pin the trimming rules: the user name keeps its spaces, while the MFA line is trimmed,
  // including Unicode white space. A third line that trims to nothing yields no code at all, not
  // an empty one.
  const Accepted cases[] = {
      {"two lines, no final LF", "alice\nsecret", "alice", "secret", std::nullopt},
      {"LF endings", "alice\nsecret\n123456\n", "alice", "secret", "123456"},
      {"CRLF endings give the same record", "alice\r\nsecret\r\n123456\r\n", "alice", "secret",
       "123456"},
      {"user name keeps its spaces", " alice \nsecret\n", " alice ", "secret", std::nullopt},
      {"MFA line of spaces is no code", "alice\nsecret\n   \n", "alice", "secret", std::nullopt},
      {"MFA code is trimmed", "alice\nsecret\n 123456 \n", "alice", "secret", "123456"},
      {"MFA trimmed of Unicode white space", "alice\nsecret\n\u3000123456\u00a0", "alice",
       "secret", "123456"},
      {"MFA with every allowed sign", "alice\nsecret\nab-12_3.4 5", "alice", "secret",
       "ab-12_3.4 5"},
      {"later lines are ignored", "alice\nsecret\n\nanything\x01+\t\n\n", "alice", "secret",
       std::nullopt},
      {"user name of 65536 bytes", long_name + "\nsecret", long_name, "secret", std::nullopt},
      {"non-ASCII text", "\u00e9lo\u00efse\np\u00e4ss", "\u00e9lo\u00efse", "p\u00e4ss",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = cfh::read_credentials_file(write(c.contents));
    // An ASSERT failure ends the whole test at the first rejected row, so result is never
    // dereferenced empty; the streamed error says why.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->username, c.username);
    EXPECT_EQ(result->password.view(), c.password);
    // Presence is compared first, so mfa_code is dereferenced only when both sides hold a code.
    ASSERT_EQ(result->mfa_code.has_value(), c.mfa_code.has_value());
    if (c.mfa_code) {
      EXPECT_EQ(result->mfa_code->view(), *c.mfa_code);
    }
  }
}

struct Refused {
  const char* name;
  std::string contents;
  std::string error;
};

TEST_F(CredentialsFileTest, RefusedFilesNameTheFirstFault) {
  const std::string too_few = "Credentials file must contain a username and password";
  // Several rows fix the check order: the line count comes first, then user name, then password,
  // then MFA. Only a CR before LF is dropped, so a final bare CR stays in the password and fails
  // as a control character.
  const Refused cases[] = {
      {"empty file", "", too_few},
      {"one line", "alice", too_few},
      {"one line with LF", "alice\n", too_few},
      {"one line with CRLF", "alice\r\n", too_few},
      {"second line empty", "alice\n\n", "Password cannot be empty"},
      {"second line blank", "alice\n   \n", "Password cannot be empty"},
      {"both blank: user name first", " \n \n", "Username cannot be empty"},
      {"tab in password", "alice\nsecret\t\n",
       "Password contains invalid characters (NoControlChars)"},
      {"bare CR ends the last line", "alice\nsecret\r",
       "Password contains invalid characters (NoControlChars)"},
      {"control character in user name", "al\x07ice\nsecret",
       "Username contains invalid characters (NoControlChars)"},
      {"C1 control in user name", "al\u0085ice\nsecret",
       "Username contains invalid characters (NoControlChars)"},
      {"user name over the limit", std::string(65537, 'u') + "\nsecret",
       "Username exceeds maximum length of 65536 bytes"},
      {"password over the limit", "alice\n" + std::string(65537, 'p'),
       "Password exceeds maximum length of 65536 bytes"},
      {"user name checked before password", "\x01\n\x01", 
       "Username contains invalid characters (NoControlChars)"},
      {"MFA over 256 bytes after trimming", "alice\nsecret\n " + std::string(257, '1') + " ",
       "MfaCode exceeds maximum length of 256 bytes"},
      {"MFA with a plus sign", "alice\nsecret\n+123456",
       "MfaCode contains invalid characters (MfaCode)"},
      {"password checked before MFA", "alice\np\t\n+",
       "Password contains invalid characters (NoControlChars)"},
      {"not UTF-8", "al\xffice\nsecret",
       "Unable to read credentials file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = cfh::read_credentials_file(write(c.contents));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(CredentialsFileTest, UnreadableFilesReportTheSystemError) {
  auto missing = cfh::read_credentials_file(dir_ + "/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Unable to read credentials file: No such file or directory (os error 2)");

  // The error comes from reading a directory, and its text names EISDIR.
  auto directory = cfh::read_credentials_file(dir_);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "Unable to read credentials file: Is a directory (os error 21)");

  // The length-4 constructor keeps the embedded NUL that a C string would cut off; the path is
  // refused before any open.
  auto nul = cfh::read_credentials_file(dir_ + std::string("/x\0y", 4));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "Unable to read credentials file: file name contained an unexpected NUL byte");
}

// An endless or huge source is refused at a bound far above any valid file
// instead of growing the buffer until memory runs out.
TEST_F(CredentialsFileTest, ReadingStopsAtTheFileBound) {
  const std::string too_large = "Unable to read credentials file: File too large (os error 27)";
  const std::string sparse = write("");
  // Extends the empty file to one byte over the bound without writing data, so fstat's size alone
  // triggers the refusal.
  ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(cfh::kMaxFileBytes) + 1), 0);
  // /dev/zero is not a regular file, so the size check is skipped and reads continue in 4096-byte
  // chunks until more than kMaxFileBytes have arrived.
  for (const std::string& path : {std::string("/dev/zero"), sparse}) {
    SCOPED_TRACE(path);
    auto result = cfh::read_credentials_file(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), too_large);
  }
  // A valid file whose ignored lines fill it up to the bound is still read.
  const std::string head = "alice\nsecret\n123456\n";
  // A file of exactly kMaxFileBytes passes, since only sizes above the bound are refused.
  auto full = cfh::read_credentials_file(write(head + std::string(cfh::kMaxFileBytes - head.size(), 'x')));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->username, "alice");
}

TEST_F(CredentialsFileTest, AFifoDoesNotHang) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened non-blocking with no writer, the first read returns 0, so the FIFO reads as an empty
  // file and fails the line count.
  auto result = cfh::read_credentials_file(fifo);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Credentials file must contain a username and password");
}

}  // namespace
