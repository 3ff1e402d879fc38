/*
 * Creates a listening Unix-domain stream socket at a path. prepare_and_bind does the link checks,
 * stale-entry removal, socket, bind and listen on the runtime's blocking pool.
 * create_unix_listener then wraps the descriptor in an asio acceptor on the coroutine's executor
 * and chmods the file. Each failure becomes an ErrorChain whose context names the step and whose
 * cause is the OS error text.
 */
#include "agent/transport/unix_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/base/path_security.h"
#include "common/base/text.h"

namespace ovra_vpn_client_agent::transport {
namespace {

namespace logging = zorv_pellux_common::logging;
using zorv_pellux_common::text::os_error_text;

constexpr std::string_view kTarget = "zorv_pellux_common::ipc_transport::unix";

// The OS text is the cause and `context` the outer message, giving strings such as "Failed to
// remove existing socket file: Is a directory (os error 21)".
ErrorChain os_error(int errno_value, std::string context) {
  return ErrorChain(os_error_text(errno_value)).context(std::move(context));
}

// A bare file name has an empty parent, which makes prepare_and_bind skip the directory steps.
std::string parent_of(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// Steps up to the bind: the blocking part of create_unix_listener. Gives the
// listening socket.
std::expected<int, ErrorChain> prepare_and_bind(const std::string& path) {
  const std::string parent = parent_of(path);
  if (!parent.empty()) {
    // Checked before create_directories so nothing is created through a linked parent; only the
    // parent entry itself is checked, not its ancestors.
    if (auto ok = ensure_not_symlink(parent); !ok) return std::unexpected(ok.error());
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error(ec.value(), "Failed to create socket directory"));
  }
  if (auto ok = ensure_not_symlink(path); !ok) return std::unexpected(ok.error());

  struct stat st{};
  // A missing entry makes stat fail and is skipped; anything found is unlinked, and a directory
  // makes unlink fail.
  if (::stat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0) {
    return std::unexpected(os_error(errno, "Failed to remove existing socket file"));
  }

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must keep a terminating NUL from the zeroed struct, so a 108-byte sun_path allows at
  // most 107 bytes of path; an inner NUL would cut the path short.
  if (path.size() >= sizeof(addr.sun_path) || path.find('\0') != std::string::npos) {
    return std::unexpected(ErrorChain(fmt::format("path must be shorter than {} bytes and contain no NUL byte",
                                                  sizeof(addr.sun_path)))
                               .context("Failed to bind Unix socket"));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error(errno, "Failed to bind Unix socket"));
  // The kernel lowers a larger backlog to the most it allows.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, INT_MAX) != 0) {
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err, "Failed to bind Unix socket"));
  }
  return fd;
}

}  // namespace

std::expected<void, ErrorChain> ensure_not_symlink(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(ErrorChain(fmt::format("{} is a symlink, refusing to proceed", path)));
  }
  return {};
}

std::expected<void, ErrorChain> set_socket_permissions(const std::string& path, mode_t mode) {
  constexpr const char* kContext = "Failed to set Unix socket permissions";
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(ErrorChain("file name contained an unexpected NUL byte").context(kContext));
  }
  if (auto changed = zorv_pellux_common::path_security::chmod_retrying(path, mode); !changed) {
    return std::unexpected(os_error(changed.error().os_code, kContext));
  }
  return {};
}

asio::awaitable<std::expected<Listener, ErrorChain>> create_unix_listener(zorv_pellux_common::runtime::Runtime& runtime,
                                                                          std::string path, mode_t mode) {
  // The lambda holds its own copy of path for the blocking step.
  auto bind_step = [path] { return prepare_and_bind(path); };
  auto bound = co_await runtime.run_blocking(bind_step);
  if (!bound) co_return std::unexpected(std::move(bound.error()));

  Listener listener(co_await asio::this_coro::executor);
  std::error_code ec;
  listener.assign(asio::local::stream_protocol(), *bound, ec);
  if (ec) {
    ::close(*bound);
    co_return std::unexpected(ErrorChain(ec.message()).context("Failed to bind Unix socket"));
  }
  // The chmod must follow bind, which creates the file; on failure the local listener's destructor
  // closes the socket and the file stays.
  if (auto ok = set_socket_permissions(path, mode); !ok) {
    co_return std::unexpected(std::move(ok.error()));
  }
  logging::debug(kTarget, "Unix domain socket bound successfully", logging::field("path", path),
                 logging::field("mode", fmt::format("{:o}", mode)));
  co_return std::move(listener);
}

}  // namespace ovra_vpn_client_agent::transport
