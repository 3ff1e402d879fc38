/*
 * Tests the lock file helpers against real files in a scratch directory. acquire_instance_lock
 * must succeed, be refused while held, survive a move and release when dropped.
 * open_agent_lock_file is checked for its create flag, close-on-exec, directory check and refusal
 * of untrusted files. A lock file of the caller that group or others can write must be repaired to
 * 0600 with a log line. lock_is_free looks at the lock from outside by trying it on a fresh
 * descriptor of this process, which works because a flock lock belongs to the open file, not to
 * the process.
 */
#include "common/agent_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "scratch_dir.h"
#include "fixture_file.h"

namespace zorv_pellux_common::agent_lifecycle {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using pellux_testing::ScratchDir;

// Whether another open file of this process could take the lock right now.
bool lock_is_free(const std::string& path) {
  // O_CREAT is left out, so a missing file counts as "not free" and the probe never creates one;
  // that is why the end of the first test also checks that the file still exists.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a held lock fail at once instead of blocking the test. Closing the descriptor
  // right after drops any lock taken here, so the probe leaves the lock as it found it.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(AgentLockTest, LockIsAcquiredHeldAgainstOtherOpenFilesAndReleasedOnDrop) {
  ScratchDir dir;
  const std::string path = dir / "agent.lock";
  pellux_testing::LogCapture logs;
  // With a umask of 022 the checked mode must come from the creation mode: 0600 with 022 masked
  // off is still 0600.
  const mode_t old_mask = ::umask(022);
  {
    // Two levels are checked: the outer expected carries open or lock failures, and the inner
    // optional is empty when another open file holds the lock.
    auto lock = acquire_instance_lock(path);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    ASSERT_TRUE(lock->has_value());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto acquired = logs.with_message("Single-instance lock acquired");
    ASSERT_EQ(acquired.size(), 1u);
    EXPECT_EQ(acquired[0].target, "zorv_pellux_common::agent_lifecycle");
    EXPECT_EQ(acquired[0].field("component"), "agent_lifecycle");
    EXPECT_EQ(acquired[0].field("path"), path);

    // Held: a second open file, even of this process, is refused.
    auto second = acquire_instance_lock(path);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(logs.with_message("Single-instance lock already held by another process").size(), 1u);
    EXPECT_FALSE(lock_is_free(path));
    EXPECT_FALSE(logs.contains("Single-instance lock released"));

    // Moving the guard keeps the one lock.
    InstanceLock moved = std::move(**lock);
    EXPECT_FALSE(lock_is_free(path));
  }
  ::umask(old_mask);
  EXPECT_EQ(logs.with_message("Single-instance lock released").size(), 1u);
  // Dropping the guard unlocks and closes but never deletes the file.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(lock_is_free(path));
}

TEST(AgentLockTest, OpenFailureNamesTheFile) {
  ScratchDir dir;
  // The parent directory does not exist, so the create fails with ENOENT. The error text joins the
  // context, which names the path, with the OS text and number.
  const std::string path = dir / "missing-dir/agent.lock";
  auto lock = acquire_instance_lock(path);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(to_string(lock.error()),
            "Failed to open lock file " + path + ": No such file or directory (os error 2)");
}

TEST(AgentLockTest, OpenWithoutCreateNeedsAnExistingFile) {
  ScratchDir dir;
  const std::string path = dir / "agent.lock";
  // Without create a missing file is NotFound, and the failed call must leave no file behind.
  auto missing = open_agent_lock_file(path, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(path));

  auto created = open_agent_lock_file(path, true);
  ASSERT_TRUE(created.has_value()) << created.error();
  // Close-on-exec: a started child never carries the lock.
  EXPECT_NE(::fcntl(created->fd(), F_GETFD) & FD_CLOEXEC, 0);
  // This open succeeds while the created descriptor is still open, because opening takes no lock.
  EXPECT_TRUE(open_agent_lock_file(path, false).has_value());
}

// The directory component is a symlink to a real directory. The path check refuses it, so nothing
// is created in the real target, and the error text names the alias.
TEST(AgentLockTest, NonCanonicalDirectoryIsRefusedAndNothingIsCreated) {
  ScratchDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  const std::string path = dir / "alias/agent.lock";
  auto opened = open_agent_lock_file(path, true);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, IoErrorKind::InvalidInput);
  EXPECT_THAT(to_string(opened.error()), HasSubstr(dir / "alias"));
  EXPECT_FALSE(fs::exists(dir / "real/agent.lock"));
}

// Files at the lock path that must not be trusted, whoever put them there.
TEST(AgentLockTest, UntrustedFilesAtTheLockPathAreRefused) {
  // Each case plants something at the lock path. For example, a link fails with the loop error
  // because the open does not follow a last-component link, a directory cannot be opened for
  // writing, and a fifo opens but fails the regular-file check.
  struct Case {
    std::string name;
    std::function<void(const std::string&, const ScratchDir&)> plant;
    std::string expected_error;
  };
  const std::vector<Case> cases = {
      {"link to a regular file",
       [](const std::string& p, const ScratchDir& d) {
         pellux_testing::write_fixture(d / "target", "");
         fs::create_symlink(d / "target", p);
       },
       "Too many levels of symbolic links (os error 40)"},
      {"directory", [](const std::string& p, const ScratchDir&) { fs::create_directory(p); },
       "Is a directory (os error 21)"},
      {"fifo", [](const std::string& p, const ScratchDir&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Lock file is not a regular file"},
      {"file of another user",
       [](const std::string& p, const ScratchDir&) {
         pellux_testing::write_fixture(p, "");
         ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
         // Giving a file to another uid needs the privilege to change ownership, and the ASSERT
         // fails the case where that privilege is missing.
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       fmt::format("Lock file is owned by uid 65534, expected uid {}", ::geteuid())},
      {"file of another user that others may write",
       [](const std::string& p, const ScratchDir&) {
         pellux_testing::write_fixture(p, "");
         ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
         // A writable mode would be repaired on the caller's own file, but the expected text shows
         // that another user's file is refused for its owner and never repaired.
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       fmt::format("Lock file is owned by uid 65534, expected uid {}", ::geteuid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / "agent.lock";
    c.plant(path, dir);
    // An existing untrusted file must be refused the same way with and without create; create
    // never replaces it.
    for (bool create : {false, true}) {
      auto opened = open_agent_lock_file(path, create);
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(to_string(opened.error()), c.expected_error);
    }
    auto lock = acquire_instance_lock(path);
    ASSERT_FALSE(lock.has_value());
    // acquire_instance_lock reports the same failure under the "Failed to open lock file <path>"
    // context.
    EXPECT_EQ(lock.error().context, "Failed to open lock file " + path);
  }
}

// Our own lock file left writable by others (an older file, a umask of 0) is
// repaired to 0600 with a log line, so the agent can still take its lock.
TEST(AgentLockTest, OwnLockFileWritableByOthersIsRepaired) {
  // 0666 is writable by group and others, 0602 only by others and 0620 only by group, so each kind
  // of write bit on its own must trigger the repair.
  for (mode_t planted : {0666, 0602, 0620}) {
    SCOPED_TRACE(fmt::format("{:o}", planted));
    ScratchDir dir;
    const std::string path = dir / "agent.lock";
    pellux_testing::write_fixture(path, "");
    ASSERT_EQ(::chmod(path.c_str(), planted), 0);
    pellux_testing::LogCapture logs;
    auto lock = acquire_instance_lock(path);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    ASSERT_TRUE(lock->has_value());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const auto lines = logs.with_message("Repairing lock file permissions");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].field("path"), path);
    // Modes are logged as octal text without a leading zero; for example, a planted 0602 is logged
    // as "602".
    EXPECT_EQ(lines[0].field("current_mode"), fmt::format("{:o}", planted));
    EXPECT_EQ(lines[0].field("target_mode"), "600");
  }
}

}  // namespace
}  // namespace zorv_pellux_common::agent_lifecycle
