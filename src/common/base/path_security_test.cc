/*
 * Checks path_security against real files in a scratch directory: the text forms of the three
 * error types, validate_path, owner_and_mode_problem on stat results, the three creating
 * operations, create_dir_all and validate_unprivileged_dir. Each fixture test builds objects with
 * the helpers under a 022 umask, calls one operation and compares a one-line description ("ok" or
 * the error text), the resulting mode and the captured log events. Directories the test makes
 * itself are expected to pass the uid 0 owner check, so these cases rely on running as root.
 * Foreign owners are made with chown to uid 501 or to nobody.
 */
#include "common/base/path_security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace zorv_pellux_common::path_security {
namespace {

namespace fs = std::filesystem;
using K = PathValidationError::Kind;
using pellux_testing::as_nobody;
using pellux_testing::in_child;
using pellux_testing::LogCapture;
using pellux_testing::nobody_gid;
using pellux_testing::nobody_uid;
using pellux_testing::ScratchDir;
using zorv_pellux_common::logging::Level;

// A canonical, world-searchable scratch directory, removed afterwards.
class PathSecurityTest : public ::testing::Test {
 protected:
  // A fixed 022 mask makes created modes predictable, e.g. new parents of 0733 become 0711;
  // TearDown restores the earlier mask so other tests see it unchanged.
  void SetUp() override { old_umask_ = umask(022); }
  void TearDown() override { umask(old_umask_); }

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // mkdir's mode is reduced by the umask but chmod's is not, so the directory is created 0700 and
  // then given the exact mode asked for.
  std::string make_dir(const std::string& name, mode_t mode = 0755) const {
    const std::string p = path(name);
    EXPECT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    return p;
  }
  std::string make_file(const std::string& name) const {
    const std::string p = path(name);
    // 0644 minus the 022 mask is still 0644; the descriptor is closed at once because only the
    // file's existence and later chmod matter.
    const int fd = open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    close(fd);
    return p;
  }
  // The target is stored as given, so a relative target such as "Mixed" resolves against the
  // link's own directory.
  std::string make_link(const std::string& name, const std::string& target) const {
    const std::string p = path(name);
    EXPECT_EQ(symlink(target.c_str(), p.c_str()), 0);
    return p;
  }
  // Masks with 07777 rather than 0777 so set-id and sticky bits stay visible; the repair cases use
  // this to see that 01700 keeps its sticky bit.
  static mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  // Prefixing the kind name checks kind and text in one string, e.g. "NotFound: Path not found:
  // /x".
  static std::string describe(const std::expected<void, PathValidationError>& r) {
    return r ? std::string("ok") : std::string(kind_name(r.error().kind)) + ": " + to_string(r.error());
  }
  // IoError and OwnerAndModeError results: "ok" or the display text.
  template <typename Error>
  static std::string describe(const std::expected<void, Error>& r) {
    return r ? std::string("ok") : to_string(r.error());
  }

  ScratchDir scratch_{"pellux-path-security"};
  // Members are initialised in declaration order, so scratch_ must stay above root_ or root_ would
  // read an unconstructed object.
  const std::string root_ = scratch_.path();
  mode_t old_umask_ = 022;
};

// ---- Error types -------------------------------------------------------------

TEST(PathValidationErrorTest, DisplayAndDebugFormsOfEveryKind) {
  struct Case {
    PathValidationError error;
    const char* display;
    const char* debug;
  };
  // CannotAccess and CannotCanonicalize show their third field after the path; the other kinds
  // show the path alone. The debug form escapes quotes and backslashes, as in the NotCanonical and
  // MappedNetworkDrive rows.
  const Case cases[] = {
      {{K::NotFound, "/a", ""}, "Path not found: /a", R"#(NotFound { path: "/a" })#"},
      {{K::CannotAccess, "/a", "Permission denied (os error 13)"},
       "Cannot access path: /a: Permission denied (os error 13)",
       R"#(CannotAccess { path: "/a", error: "Permission denied (os error 13)" })#"},
      {{K::Symlink, "/a", ""}, "Path is a symlink: /a", R"#(Symlink { path: "/a" })#"},
      {{K::CannotCanonicalize, "x", "No such file or directory (os error 2)"},
       "Cannot canonicalize path: x: No such file or directory (os error 2)",
       R"#(CannotCanonicalize { path: "x", error: "No such file or directory (os error 2)" })#"},
      {{K::NotCanonical, "/a/\"q\"", ""}, "Path is not canonical: /a/\"q\"",
       R"#(NotCanonical { path: "/a/\"q\"" })#"},
      {{K::NetworkPath, "//srv/share", ""}, "Network path not allowed: //srv/share",
       R"#(NetworkPath { path: "//srv/share" })#"},
      {{K::MappedNetworkDrive, "Z:\\", ""}, "Mapped network drive not allowed: Z:\\",
       R"#(MappedNetworkDrive { path: "Z:\\" })#"},
      {{K::MissingDriveLetter, "\\x", ""}, "Path missing drive letter: \\x",
       R"#(MissingDriveLetter { path: "\\x" })#"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

TEST(OwnerAndModeErrorTest, DisplayTexts) {
  EXPECT_EQ(to_string(OwnerAndModeError::cannot_access("No such file or directory (os error 2)")),
            "Cannot access path: No such file or directory (os error 2)");
  EXPECT_EQ(to_string(OwnerAndModeError::wrong_type("directory")), "Expected directory, got something else");
  EXPECT_EQ(to_string(OwnerAndModeError::wrong_type("file")), "Expected file, got something else");
  EXPECT_EQ(to_string(OwnerAndModeError::wrong_owner("File", 0, 501)), "File must be owned by uid 0, got uid 501");
  EXPECT_EQ(to_string(OwnerAndModeError::wrong_mode("Directory", 0644, 0755)),
            "Directory has incorrect permissions: 644, expected 755");
  // The text prints whatever mode it is given, in octal without a leading zero, so 04755 shows as
  // 4755 here.
  EXPECT_EQ(to_string(OwnerAndModeError::wrong_mode("File", 04755, 0755)),
            "File has incorrect permissions: 4755, expected 755");
  // The debug form names the kind and every field that kind carries.
  EXPECT_EQ(debug_string(OwnerAndModeError::wrong_owner("Directory", 0, 7)),
            R"#(WrongOwner { subject: "Directory", expected_uid: 0, actual_uid: 7 })#");
}

TEST(IoErrorTest, DisplayShowsOsTextOwnTextOrInnerError) {
  // An OS error shows its system text followed by "(os error N)", and ENOENT maps to the NotFound
  // kind.
  EXPECT_EQ(to_string(IoError::from_errno(EACCES)), "Permission denied (os error 13)");
  EXPECT_EQ(IoError::from_errno(ENOENT).kind, IoErrorKind::NotFound);
  EXPECT_EQ(to_string(IoError::with_message(IoErrorKind::PermissionDenied, "nope")), "nope");
  // A wrapped PathValidationError keeps the IoError kind for callers while its display text is the
  // inner error's own text.
  const auto wrapped = IoError::wrapping(IoErrorKind::PermissionDenied, {K::Symlink, "/l", ""});
  EXPECT_EQ(to_string(wrapped), "Path is a symlink: /l");
  EXPECT_EQ(debug_string(wrapped), R"#(Custom { kind: PermissionDenied, error: Symlink { path: "/l" } })#");
  EXPECT_EQ(debug_string(IoError::from_errno(ENOENT)),
            R"#(Os { code: 2, kind: NotFound, message: "No such file or directory" })#");
}

// ---- validate_path -----------------------------------------------------------

TEST_F(PathSecurityTest, ValidatePathCases) {
  const std::string dir = make_dir("dir");
  const std::string file = make_file("dir/file");
  // The dangling link points at a name that is never created; it must still be reported as
  // Symlink, because the link test comes before any existence check on the target.
  make_link("link", dir);
  make_link("dangling", path("missing"));
  // A link whose target differs from its own name only in ASCII case, and one
  // differing only in the case of a non-ASCII letter: reaching a file through
  // either gives a canonical form that differs from the path in case alone.
  make_dir("Mixed");
  make_file("Mixed/f");
  make_link("mixed", "Mixed");
  make_dir("\xC3\x84");  // Ä
  make_file("\xC3\x84/f");
  make_link("\xC3\xA4", "\xC3\x84");  // ä -> Ä

  struct Case {
    std::string path;
    std::string expected;
  };
  // Each NotCanonical row names an existing object by a spelling that differs from its canonical
  // form: a link in an earlier component, a trailing slash, a doubled separator, "." or ".."
  // parts, or a relative path. For "mixed/f" the canonical form is root_ + "/Mixed/f", equal up to
  // ASCII case, so it passes; the non-ASCII pair is not folded. A component below a regular file
  // gives ENOTDIR, and the NUL row needs an explicit length of 5 since the literal would otherwise
  // end at the NUL.
  const Case cases[] = {
      {dir, "ok"},
      {file, "ok"},
      {"/", "ok"},
      {path("missing"), "NotFound: Path not found: " + path("missing")},
      {path("link"), "Symlink: Path is a symlink: " + path("link")},
      {path("dangling"), "Symlink: Path is a symlink: " + path("dangling")},
      {path("link/file"), "NotCanonical: Path is not canonical: " + path("link/file")},
      {dir + "/", "NotCanonical: Path is not canonical: " + dir + "/"},
      {root_ + "//dir", "NotCanonical: Path is not canonical: " + root_ + "//dir"},
      {dir + "/.", "NotCanonical: Path is not canonical: " + dir + "/."},
      {dir + "/../dir", "NotCanonical: Path is not canonical: " + dir + "/../dir"},
      {".", "NotCanonical: Path is not canonical: ."},
      {path("mixed/f"), "ok"},
      {path("\xC3\xA4/f"), "NotCanonical: Path is not canonical: " + path("\xC3\xA4/f")},
      {file + "/below", "CannotAccess: Cannot access path: " + file + "/below: Not a directory (os error 20)"},
      {path(std::string("dir\0x", 5)),
       "CannotAccess: Cannot access path: " + path(std::string("dir\0x", 5)) +
           ": file name contained an unexpected NUL byte"},
  };
  // Streaming c.path names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(describe(validate_path(c.path)), c.expected) << c.path;
}

TEST_F(PathSecurityTest, ValidatePathShowsInvalidUtf8AsReplacement) {
  // The trailing byte is not valid UTF-8; nothing exists under this name, so the kind is NotFound,
  // and the reported path carries the replacement sequence instead of the raw byte.
  const std::string bad = path("bad\xFF");
  auto r = validate_path(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::NotFound);
  EXPECT_EQ(r.error().path, path("bad\xEF\xBF\xBD"));
}

TEST_F(PathSecurityTest, ValidatePathBelowUnsearchableDirectoryIsCannotAccess) {
  make_dir("private", 0700);
  const std::string file = make_file("private/file");
  // "private" is 0700, so another user cannot search it; stat of the file then fails with EACCES,
  // reported as CannotAccess rather than NotFound.
  const std::string seen = as_nobody([&] { return describe(validate_path(file)); });
  EXPECT_EQ(seen, "CannotAccess: Cannot access path: " + file + ": Permission denied (os error 13)");
}

TEST_F(PathSecurityTest, ValidatePathWhoseCanonicalFormCannotBeComputed) {
  // "." of a removed working directory can be examined but has no canonical
  // form. A child, so that the test program keeps its working directory.
  const std::string gone = make_dir("gone");
  const std::string seen = in_child([&] {
    // After chdir and rmdir, "." can still be examined but no longer has a path; returning "setup
    // failed" turns a failed setup step into a mismatch rather than a false pass.
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) return std::string("setup failed");
    return describe(validate_path("."));
  }, /*drop=*/false);
  EXPECT_EQ(seen, "CannotCanonicalize: Cannot canonicalize path: .: No such file or directory (os error 2)");
}

TEST_F(PathSecurityTest, ValidatePathLogsNothing) {
  // The capture collects from its construction on; neither a NotFound nor a Symlink rejection may
  // log anything, unlike the creating operations.
  LogCapture capture;
  (void)validate_path(path("missing"));
  (void)validate_path(make_link("l", root_));
  EXPECT_TRUE(capture.events().empty());
}

// ---- Owner and mode checks --------------------------------------------------------

TEST_F(PathSecurityTest, OwnerAndModeProblemOfDirectoriesAndExecutables) {
  const std::string dir = make_dir("dir", 0755);
  const std::string loose_dir = make_dir("loose", 0775);
  const std::string strict_dir = make_dir("strict", 0700);
  const std::string setid_dir = make_dir("setid", 0755);
  ASSERT_EQ(chmod(setid_dir.c_str(), 03755), 0);  // set-group-id and sticky lie outside 0777
  const std::string foreign_dir = make_dir("foreign", 0755);
  // chown to another uid needs privilege, another reason this test runs as root.
  ASSERT_EQ(chown(foreign_dir.c_str(), 501, 501), 0);
  const std::string exe = make_file("exe");
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  const std::string setuid_exe = make_file("setuid");
  ASSERT_EQ(chmod(setuid_exe.c_str(), 04755), 0);
  const std::string foreign_exe = make_file("foreign-exe");
  ASSERT_EQ(chown(foreign_exe.c_str(), 501, 501), 0);
  ASSERT_EQ(chmod(foreign_exe.c_str(), 0755), 0);
  const std::string writable_exe = make_file("writable");
  ASSERT_EQ(chmod(writable_exe.c_str(), 0775), 0);

  constexpr auto kDir = FileType::Directory;
  constexpr auto kFile = FileType::RegularFile;
  struct Case {
    std::string path;
    FileType type;
    std::optional<std::uint32_t> mode;
    std::string expected;
  };
  // Type is tested first, then owner, then mode: the foreign rows report the owner even with
  // nullopt, and a set-id or sticky bit passes because 03755 & 0777 = 0755 matches the expected
  // 0755.
  const Case cases[] = {
      {dir, kDir, 0755, "ok"},
      {setid_dir, kDir, 0755, "ok"},
      {loose_dir, kDir, 0755, "Directory has incorrect permissions: 775, expected 755"},
      {strict_dir, kDir, 0755, "Directory has incorrect permissions: 700, expected 755"},
      {strict_dir, kDir, std::nullopt, "ok"},  // the mode is not compared
      {foreign_dir, kDir, 0755, "Directory must be owned by uid 0, got uid 501"},
      {foreign_dir, kDir, std::nullopt, "Directory must be owned by uid 0, got uid 501"},
      {exe, kDir, 0755, "Expected directory, got something else"},
      {exe, kFile, 0755, "ok"},
      {setuid_exe, kFile, 0755, "ok"},
      {foreign_exe, kFile, 0755, "File must be owned by uid 0, got uid 501"},
      {writable_exe, kFile, 0755, "File has incorrect permissions: 775, expected 755"},
      {dir, kFile, 0755, "Expected file, got something else"},
  };
  for (const auto& c : cases) {
    struct stat st {};
    // stat follows links, but none of these paths is a link, so the status is that of the object
    // itself.
    ASSERT_EQ(stat(c.path.c_str(), &st), 0) << c.path;
    const auto problem = owner_and_mode_problem(st, c.type, c.mode);
    EXPECT_EQ(problem ? to_string(*problem) : std::string("ok"), c.expected) << c.path;
  }
}

// ---- Creating operations ---------------------------------------------------------

TEST_F(PathSecurityTest, CreateUserWritableDirSetsExactModeOnTheLeafOnly) {
  const std::string leaf = path("a/b/shared");
  ASSERT_EQ(describe(create_user_writable_dir(leaf)), "ok");
  // The leaf keeps its group and other write bits, which the 022 mask would have cleared, so the
  // umask did not decide its mode.
  EXPECT_EQ(mode_of(leaf), 0733u);
  EXPECT_EQ(mode_of(path("a")), 0711u);  // 0733 minus the 022 mask
  EXPECT_EQ(mode_of(path("a/b")), 0711u);
}

TEST_F(PathSecurityTest, CreateUserWritableDirLeavesAnExistingForeignDirectoryAlone) {
  // An existing directory only has to pass validate_path: a nobody-owned 0755 directory is
  // accepted without a mode change or a log event.
  const std::string dir = make_dir("shared", 0755);
  ASSERT_EQ(chown(dir.c_str(), nobody_uid(), nobody_gid()), 0);
  LogCapture capture;
  EXPECT_EQ(describe(create_user_writable_dir(dir)), "ok");
  EXPECT_EQ(mode_of(dir), 0755u);
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(PathSecurityTest, CreatingOperationsRejectALinkBeforeAnyOtherTest) {
  // The target is a root directory with the wrong mode: nothing may be repaired through the link.
  const std::string target = make_dir("target", 0755);
  const std::string link = make_link("link", target);
  using Op = std::expected<void, IoError> (*)(std::string_view);
  // A fresh LogCapture for each operation keeps the event counts from adding up across iterations.
  for (Op op : {Op{&create_user_writable_dir}, Op{&create_readable_secure_dir}, Op{&create_or_repair_secure_dir}}) {
    LogCapture capture;
    auto r = op(link);
    ASSERT_FALSE(r);
    // The rejection is a PermissionDenied IoError wrapping the Symlink PathValidationError, and
    // its text is the inner error's.
    EXPECT_EQ(r.error().kind, IoErrorKind::PermissionDenied);
    ASSERT_TRUE(r.error().inner);
    EXPECT_EQ(r.error().inner->kind, K::Symlink);
    EXPECT_EQ(to_string(r.error()), "Path is a symlink: " + link);
    auto warned = capture.with_message("Existing directory failed path security validation");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, Level::Warn);
    EXPECT_EQ(warned[0].target, "zorv_pellux_common::path_security");
    EXPECT_EQ(warned[0].field("path"), link);
    EXPECT_EQ(warned[0].field("error"), "Path is a symlink: " + link);
    // Exactly one event: after the link is rejected no further check, warning or repair is logged.
    EXPECT_EQ(capture.events().size(), 1u);
  }
  // Had create_or_repair_secure_dir followed the link, the target would now be 0700.
  EXPECT_EQ(mode_of(target), 0755u);
}

TEST_F(PathSecurityTest, CreatedSecureDirsFollowTheMaskAndAreCheckedNextTime) {
  // With 077 both requested modes shrink to 0700: 0755 & ~077 = 0700 for the readable directory
  // and its parent x, and 0700 stays 0700.
  umask(077);
  const std::string readable = path("x/readable");
  const std::string secure = path("y/secure");
  ASSERT_EQ(describe(create_readable_secure_dir(readable)), "ok");
  ASSERT_EQ(describe(create_or_repair_secure_dir(secure)), "ok");
  EXPECT_EQ(mode_of(readable), 0700u);
  EXPECT_EQ(mode_of(path("x")), 0700u);
  EXPECT_EQ(mode_of(secure), 0700u);

  LogCapture capture;
  // Creation does not enforce the mode, so the next call rejects the readable directory it made
  // itself: 0700 is not the required 0755.
  auto again = create_readable_secure_dir(readable);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, IoErrorKind::PermissionDenied);
  EXPECT_EQ(to_string(again.error()), "Directory has incorrect permissions: 700, expected 755");
  auto warned = capture.with_message("Existing directory has incorrect permissions");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("path"), readable);
  EXPECT_EQ(warned[0].field("error"), "Directory has incorrect permissions: 700, expected 755");

  // The private directory's 0700 matches its required mode, so no repair happens.
  EXPECT_EQ(describe(create_or_repair_secure_dir(secure)), "ok");
}

TEST_F(PathSecurityTest, CreateReadableSecureDirChecksAnExistingDirectory) {
  const std::string ok = make_dir("ok", 0755);
  const std::string setid = make_dir("setid", 0755);
  ASSERT_EQ(chmod(setid.c_str(), 03755), 0);  // set-group-id and sticky are not compared
  const std::string loose = make_dir("loose", 0775);
  const std::string strict = make_dir("strict", 0700);
  const std::string foreign = make_dir("foreign", 0755);
  ASSERT_EQ(chown(foreign.c_str(), nobody_uid(), nobody_gid()), 0);
  const std::string file = make_file("file");

  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {ok, "ok"},
      {setid, "ok"},
      {loose, "Directory has incorrect permissions: 775, expected 755"},
      {strict, "Directory has incorrect permissions: 700, expected 755"},
      {foreign, "Directory must be owned by uid 0, got uid " + std::to_string(nobody_uid())},
      {file, "Expected directory, got something else"},
  };
  for (const auto& c : cases) {
    const mode_t before = mode_of(c.path);
    LogCapture capture;
    auto r = create_readable_secure_dir(c.path);
    EXPECT_EQ(describe(r), c.expected) << c.path;
    // The readable operation never changes a mode, whether the directory passes or fails.
    EXPECT_EQ(mode_of(c.path), before) << c.path;
    if (r) {
      EXPECT_TRUE(capture.events().empty()) << c.path;
      continue;
    }
    EXPECT_EQ(r.error().kind, IoErrorKind::PermissionDenied);
    auto warned = capture.with_message("Existing directory has incorrect permissions");
    ASSERT_EQ(warned.size(), 1u) << c.path;
    EXPECT_EQ(warned[0].field("error"), c.expected);
  }
}

TEST_F(PathSecurityTest, CreateOrRepairOfAnExistingRootDirectoryRepairsAnyOtherMode) {
  struct Case {
    const char* name;
    mode_t mode;
    mode_t mode_after;
    bool repaired;
  };
  const Case cases[] = {
      {"private", 0700, 0700, false},
      {"sticky", 01700, 01700, false},  // set-id and sticky bits are not compared
      {"readable", 0755, 0700, true},
      {"group", 0770, 0700, true},
      {"stricter", 0500, 0700, true},
  };
  for (const auto& c : cases) {
    const std::string dir = make_dir(c.name, c.mode);
    LogCapture capture;
    EXPECT_EQ(describe(create_or_repair_secure_dir(dir)), "ok") << c.name;
    EXPECT_EQ(mode_of(dir), c.mode_after) << c.name;
    EXPECT_EQ(capture.contains("Repairing legacy directory permissions"), c.repaired) << c.name;
    // Only a repair logs, and it logs exactly one event.
    EXPECT_EQ(capture.events().size(), c.repaired ? 1u : 0u) << c.name;
  }
}

TEST_F(PathSecurityTest, CreateOrRepairFixesTheModeOfARootDirectory) {
  const std::string dir = make_dir("legacy", 0755);
  LogCapture capture;
  EXPECT_EQ(describe(create_or_repair_secure_dir(dir)), "ok");
  EXPECT_EQ(mode_of(dir), 0700u);
  auto repaired = capture.with_message("Repairing legacy directory permissions");
  ASSERT_EQ(repaired.size(), 1u);
  // A repair is logged at Info, with both modes as octal text without a leading zero.
  EXPECT_EQ(repaired[0].level, Level::Info);
  EXPECT_EQ(repaired[0].field("path"), dir);
  EXPECT_EQ(repaired[0].field("current_mode"), "755");
  EXPECT_EQ(repaired[0].field("target_mode"), "700");
}

TEST_F(PathSecurityTest, CreateOrRepairNeverChangesWhatItCannotTrust) {
  const std::string foreign = make_dir("foreign", 0755);
  ASSERT_EQ(chown(foreign.c_str(), 501, 20), 0);
  const std::string file = make_file("file");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);

  struct Case {
    std::string path;
    std::string expected;
    mode_t mode_after;
  };
  const Case cases[] = {
      {foreign, "Directory must be owned by root (uid 0), got uid 501: " + foreign, 0755},
      {file, "Expected directory, got file: '" + file + "'", 0644},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    auto r = create_or_repair_secure_dir(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, IoErrorKind::PermissionDenied);
    EXPECT_EQ(to_string(r.error()), c.expected);
    // A refused object keeps its mode: the foreign directory stays 0755 and the file 0644.
    EXPECT_EQ(mode_of(c.path), c.mode_after);
    auto warned = capture.with_message("Cannot repair directory: untrusted owner or unexpected state");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, Level::Warn);
    EXPECT_EQ(warned[0].field("error"), c.expected);
    EXPECT_FALSE(capture.contains("Repairing legacy directory permissions"));
  }
}

TEST_F(PathSecurityTest, CreationFailureIsReturnedUnchanged) {
  make_dir("locked", 0755);
  const std::string inside = path("locked/new");
  // "locked" is 0755 and made by the test, so another user cannot create entries in it; each
  // operation returns the system error's text as is.
  const std::string seen = as_nobody([&] {
    return describe(create_user_writable_dir(inside)) + "|" + describe(create_readable_secure_dir(inside)) + "|" +
           describe(create_or_repair_secure_dir(inside));
  });
  EXPECT_EQ(seen,
            "Permission denied (os error 13)|Permission denied (os error 13)|Permission denied (os error 13)");
  // None of the three failed attempts left a directory behind.
  EXPECT_FALSE(fs::exists(inside));
}

TEST_F(PathSecurityTest, CreateDirAllHandlesExistingLevelsAndSeparators) {
  make_dir("have");
  // A doubled separator and a trailing slash are accepted, and the existing "have" level is passed
  // over.
  EXPECT_EQ(describe(create_dir_all(path("have//new/deeper/"), 0700)), "ok");
  EXPECT_TRUE(fs::is_directory(path("have/new/deeper")));
  EXPECT_EQ(describe(create_dir_all(path("have"), 0700)), "ok");
  const std::string file = make_file("file");
  // An existing regular file at the leaf is EEXIST, and one used as a parent is ENOTDIR.
  EXPECT_EQ(describe(create_dir_all(file, 0700)), "File exists (os error 17)");
  EXPECT_EQ(describe(create_dir_all(file + "/sub", 0700)), "Not a directory (os error 20)");
}

// ---- validate_unprivileged_dir ------------------------------------------------------

TEST_F(PathSecurityTest, ValidateUnprivilegedDirCases) {
  const std::string dir = make_dir("dir", 0700);
  // A nobody-owned 0700 directory passes: no owner or mode is compared, only the type of the path
  // itself.
  ASSERT_EQ(chown(dir.c_str(), nobody_uid(), nobody_gid()), 0);
  const std::string file = make_file("file");
  const std::string link = make_link("link", dir);

  struct Case {
    std::string path;
    std::string expected;
    const char* warning;  // nullptr: nothing logged
  };
  const Case cases[] = {
      {dir, "ok", nullptr},
      {path("missing"), "No such file or directory (os error 2)", nullptr},
      {link, "directory '" + link + "' is a symlink", "User dir rejected: leaf is a symlink"},
      {file, "path '" + file + "' exists but is not a directory", "User dir rejected: not a directory"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    auto r = validate_unprivileged_dir(c.path);
    EXPECT_EQ(describe(r), c.expected) << c.path;
    if (c.warning == nullptr) {
      EXPECT_TRUE(capture.events().empty()) << c.path;
      continue;
    }
    EXPECT_EQ(r.error().kind, IoErrorKind::PermissionDenied);
    auto warned = capture.with_message(c.warning);
    ASSERT_EQ(warned.size(), 1u) << c.path;
    EXPECT_EQ(warned[0].level, Level::Warn);
    EXPECT_EQ(warned[0].field("path"), c.path);
  }
  // The row's text alone does not show the kind or the errno, so the not-found result is checked
  // again for both.
  auto missing = validate_unprivileged_dir(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().os_code, ENOENT);
}

}  // namespace
}  // namespace zorv_pellux_common::path_security
