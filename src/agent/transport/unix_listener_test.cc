/*
 * Tests create_unix_listener in a scratch directory: replacing a stale socket or a regular file,
 * the mode, close-on-exec and the log line, and the exact messages for links, directories and
 * over-long paths. Also covers set_socket_permissions errors and agent_socket_path.
 */
#include "agent/transport/unix_listener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fcntl.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "agent/transport/listener.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "unix_socket.h"

namespace ovra_vpn_client_agent::transport {
namespace {

namespace fs = std::filesystem;
namespace rt = zorv_pellux_common::runtime;

// Gives each test a scratch directory and a real-clock runtime; create() runs the coroutine to
// completion on that runtime.
class UnixListenerTest : public ::testing::Test {
 protected:
  // block_on needs a result it can default-construct.
  using Created = std::expected<std::shared_ptr<Listener>, ErrorChain>;
  // The acceptor is moved into a shared_ptr so the result takes the form required by the note on
  // Created.
  static asio::awaitable<std::optional<Created>> create_on(rt::Runtime& runtime, std::string path, mode_t mode) {
    auto made = co_await create_unix_listener(runtime, path, mode);
    if (!made) co_return Created(std::unexpected(made.error()));
    co_return Created(std::make_shared<Listener>(std::move(*made)));
  }
  // The optional is unwrapped unchecked because both paths of create_on co_return a value.
  Created create(const std::string& path, mode_t mode = 0600) { return *runtime.block_on(create_on(runtime, path, mode)); }

  pellux_testing::ScratchDir dir;
  rt::Runtime runtime{zorv_pellux_common::real_clock()};
};

TEST_F(UnixListenerTest, ReplacesWhatAnEarlierRunLeftAndRestrictsTheMode) {
  // The sub directory does not exist yet, so this also exercises create_directories.
  const std::string path = (fs::path(dir.path()) / "sub" / "agent.sock").string();
  {
    // The capture is scoped so only the first call's log line is counted; `first` also goes out of
    // scope here, closing the socket but leaving the file.
    pellux_testing::LogCapture logs;
    auto first = create(path);
    ASSERT_TRUE(first.has_value()) << first.error();
    const auto lines = logs.with_message("Unix domain socket bound successfully");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "zorv_pellux_common::ipc_transport::unix");
    EXPECT_EQ(lines[0].field("path"), path);
    // The mode is logged as octal without a leading zero.
    EXPECT_EQ(lines[0].field("mode"), "600");
  }
  // Closed without removing the file: a stale socket.
  ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
  auto second = create(path);
  ASSERT_TRUE(second.has_value()) << second.error();
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Connecting shows the socket is listening, not just present.
  EXPECT_TRUE(pellux_testing::can_connect(path));
  // FD_CLOEXEC on the acceptor's descriptor shows SOCK_CLOEXEC was kept.
  EXPECT_NE(::fcntl((*second)->native_handle(), F_GETFD) & FD_CLOEXEC, 0);

  // A regular file at the path goes the same way.
  (*second)->close();
  // The socket file is removed first so a regular file can take its place; create must then unlink
  // that file.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  std::ofstream(path) << "left over";
  EXPECT_TRUE(create(path).has_value());
}

TEST_F(UnixListenerTest, RefusesLinksAndUnremovableEntries) {
  const std::string target = (fs::path(dir.path()) / "harmless").string();
  std::ofstream(target) << "keep me";
  const fs::path real_dir = fs::path(dir.path()) / "real";
  fs::create_directory(real_dir);
  fs::create_directory_symlink(real_dir, fs::path(dir.path()) / "linked");
  fs::create_symlink(target, fs::path(dir.path()) / "link.sock");
  fs::create_symlink(fs::path(dir.path()) / "nowhere", fs::path(dir.path()) / "dangling.sock");
  fs::create_directory(fs::path(dir.path()) / "dir.sock");
  fs::create_directory(fs::path(dir.path()) / "dir.sock" / "inside");

  struct Case {
    std::string path;
    std::string error;
  };
  const std::string d = dir.path();
  // One case per refusal: a link at the path, a dangling link, a linked parent, a non-empty
  // directory that unlink refuses, and a path longer than sun_path.
  const Case cases[] = {
      {d + "/link.sock", d + "/link.sock is a symlink, refusing to proceed"},
      {d + "/dangling.sock", d + "/dangling.sock is a symlink, refusing to proceed"},
      {d + "/linked/agent.sock", d + "/linked is a symlink, refusing to proceed"},
      {d + "/dir.sock", "Failed to remove existing socket file: Is a directory (os error 21)"},
      {d + "/" + std::string(120, 'x'),
       "Failed to bind Unix socket: path must be shorter than 108 bytes and contain no NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto listener = create(c.path);
    ASSERT_FALSE(listener.has_value());
    EXPECT_EQ(to_string(listener.error()), c.error);
  }
  // Nothing was followed: the link target keeps its content, the links remain, and the linked
  // directory stays empty.
  std::ifstream in(target);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
  EXPECT_TRUE(fs::is_symlink(fs::path(dir.path()) / "link.sock"));
  EXPECT_TRUE(fs::is_empty(real_dir));
}

TEST(SetSocketPermissions, ReportsFailuresUnderItsContext) {
  // The explicit length keeps the embedded NUL in the string.
  EXPECT_EQ(to_string(set_socket_permissions(std::string("/tmp/a\0b", 8), 0600).error()),
            "Failed to set Unix socket permissions: file name contained an unexpected NUL byte");
  // A missing directory makes chmod fail with ENOENT, shown with its OS code.
  EXPECT_EQ(to_string(set_socket_permissions("/nonexistent-dir/agent.sock", 0600).error()),
            "Failed to set Unix socket permissions: No such file or directory (os error 2)");
}

TEST(AgentSocketPath, HoldsTheUserId) {
  EXPECT_EQ(agent_socket_path(501), "/var/tmp/com.ovra.vpn-client.501.agent");
  EXPECT_EQ(agent_socket_path(0), "/var/tmp/com.ovra.vpn-client.0.agent");
}

}  // namespace
}  // namespace ovra_vpn_client_agent::transport
