#include "agent/provider/crowdstrike.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "agent/provider/platform/file_access_platform.h"
#include "agent/provider/platform/local_file_systems.h"
#include "agent/provider/shared_rules.h"
#include "agent/provider/wire_io_error_kind.h"
#include "common/base/fd_io.h"
#include "common/log/log.h"
#include "common/base/path_security.h"
#include "common/runtime/async_mutex.h"
#include "common/runtime/runtime.h"
#include "common/sanitize.h"
#include "common/base/text.h"
#include "common/base/unique_fd.h"

namespace ovra_vpn_client_agent::provider {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace runtime = zorv_pellux_common::runtime;
using Kind = zorv_pellux_common::path_security::PathValidationError::Kind;

using zorv_pellux_common::UniqueFd;
using zorv_pellux_common::retry_on_eintr;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::provider::crowdstrike";

// Whether a read may wait for the device.
enum class Wait { allowed, never };

// The rest of crowdstrike_token_from_file once the file is open: its type and
// size (`known`, when the opener has it already), the bounded read, the token
// test. Empty only with Wait::never, when the content is not all in memory.
std::optional<CollectResult> token_from_open_file(std::string_view path, const UniqueFd& fd, Wait wait,
                                                  const struct stat* known = nullptr);

ProviderError failure(agent::ProviderErrorCode code, std::string_view reason, std::string_view path) {
  return ProviderError(code, Details{{"reason", std::string(reason)}, {"path", path_display(path)}});
}

ProviderError with_detail(ProviderError e, std::string key, std::string value) {
  e.details.emplace(std::move(key), std::move(value));
  return e;
}

ProviderError read_failure(std::string_view path, WireIoErrorKind kind) {
  switch (kind) {
    case WireIoErrorKind::NotFound: return failure(agent::ProviderUnavailable, "file_not_found", path);
    case WireIoErrorKind::PermissionDenied: return failure(agent::ProviderPermissionDenied, "permission_denied", path);
    default:
      return with_detail(failure(agent::ProviderUnavailable, "read_error", path), "io_error_kind",
                         std::string(wire_io_error_kind_name(kind)));
  }
}

std::optional<ProviderError> check_path(const std::string& path) {
  auto checked = zorv_pellux_common::path_security::validate_path(path);
  if (checked) return std::nullopt;
  switch (checked.error().kind) {
    case Kind::NotFound: return failure(agent::ProviderUnavailable, "file_not_found", path);
    case Kind::CannotAccess: return failure(agent::ProviderPermissionDenied, "permission_denied", path);
    default:
      return with_detail(failure(agent::ProviderUnavailable, "untrusted_path", path), "check",
                         std::string(path_check_text(checked.error().kind)));
  }
}

ProviderError too_large(std::string_view path, std::uint64_t size) {
  return with_detail(failure(agent::ProviderInvalidResponse, "token_too_large", path), "size_bytes",
                     std::to_string(size));
}

// The file-type names of "not_a_regular_file"; empty for a directory, which
// fails as reading one does, and for a regular file.
std::string_view irregular_type_name(mode_t mode) {
  if (S_ISREG(mode) || S_ISDIR(mode)) return {};
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character_device";
  if (S_ISBLK(mode)) return "block_device";
  return "unknown";
}

ProviderError not_regular(std::string_view path, std::string_view type) {
  return with_detail(failure(agent::ProviderUnavailable, "not_a_regular_file", path), "file_type", std::string(type));
}

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;

// An absolute path without empty, "." or ".." components: one that is its own
// canonical form unless one of its components is a link.
bool is_plain_absolute(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return path.find('\0') == std::string_view::npos;
}

// The file-system part of a collection: the path check, the bounded read and
// the token test. May block; a file opened on the common road teaches `local`
// its file system.
CollectResult check_and_read(const std::string& path, const platform::LocalFileSystems& local) {
  // A plain absolute path opened so passes the path check (no link anywhere:
  // it is its own canonical form), so the check's half-dozen system calls are
  // needed only when this open fails, to tell why.
  if (is_plain_absolute(path)) {
    const std::uint64_t since = local.generation();
    if (UniqueFd fd = platform::file_access_platform().open_without_links(path, kOpenFlags)) {
      local.learn(fd.get(), since);
      return *token_from_open_file(path, fd, Wait::allowed);
    }
  }
  if (auto failed = check_path(path)) return std::unexpected(std::move(*failed));
  return crowdstrike_token_from_file(path);
}

void log_outcome(const std::string& shown, const CollectResult& result) {
  if (result) {
    logging::debug(kTarget, "CrowdStrike ZTA token read", logging::field("path", redact_jwts(shown)),
                   logging::field("token_len", result->size()));
    return;
  }
  const Details& d = result.error().details;
  const auto reason = d.find("reason");
  const auto check = d.find("check");
  logging::warn(kTarget, "CrowdStrike posture collection failed",
                logging::field("reason", reason != d.end() ? redact_jwts(reason->second) : std::string("unknown")),
                logging::field("check", check != d.end() ? redact_jwts(check->second) : std::string()),
                logging::field("path", redact_jwts(shown)));
}

}  // namespace

// What every collection of one provider shares.
struct CrowdStrikeProvider::Shared {
  const std::unique_ptr<const platform::LocalFileSystems> local = platform::make_local_file_systems();
  // One read of the file in the blocking pool at a time: a file system that
  // never answers then holds one pool thread, not one per call, and the calls
  // queued behind it end at their time limit.
  runtime::AsyncMutex pool_read;
};

CrowdStrikeProvider::CrowdStrikeProvider(std::string path, std::shared_ptr<runtime::Runtime> runtime)
    : path_(std::move(path)), runtime_(std::move(runtime)), shared_(std::make_shared<Shared>()) {}

CollectResult crowdstrike_token_from_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(read_failure(path, WireIoErrorKind::InvalidInput));
  // O_NONBLOCK: a FIFO without a writer would hold the open (and a pool
  // thread) for ever; O_NOFOLLOW: a link put in place after the path check is
  // refused as the check refuses it; O_NOCTTY: a terminal must not become ours.
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), kOpenFlags); }));
  if (!fd) {
    if (errno == ELOOP) {
      return std::unexpected(with_detail(failure(agent::ProviderUnavailable, "untrusted_path", path), "check",
                                         std::string(path_check_text(Kind::Symlink))));
    }
    const int err = errno;
    // A socket or a device without a driver cannot be opened at all; its
    // type still tells more than the error.
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) == 0 && !S_ISLNK(seen.st_mode)) {
      if (const std::string_view type = irregular_type_name(seen.st_mode); !type.empty()) {
        return std::unexpected(not_regular(path, type));
      }
    }
    return std::unexpected(read_failure(path, wire_io_error_kind_of_errno(err)));
  }
  return *token_from_open_file(path, fd, Wait::allowed);
}

namespace {

std::optional<CollectResult> token_from_open_file(std::string_view path, const UniqueFd& fd, Wait wait,
                                                  const struct stat* known) {
  struct stat st {};
  if (known != nullptr) {
    st = *known;
  } else if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(read_failure(path, wire_io_error_kind_of_errno(errno)));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_failure(path, WireIoErrorKind::IsADirectory));
  if (const std::string_view type = irregular_type_name(st.st_mode); !type.empty()) {
    return std::unexpected(not_regular(path, type));
  }
  // Within the bound the file is read whole and judged by its trimmed text;
  // past it, by its size, unread, so that memory stays flat whatever the file.
  constexpr std::size_t kBound = CrowdStrikeProvider::kMaxTokenBytes + CrowdStrikeProvider::kReadSlackBytes;
  const auto declared = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (declared > kBound) return std::unexpected(too_large(path, declared));

  // Sized from the file, plus one byte that shows a file grown since fstat;
  // never more than one byte past the bound.
  std::string content(static_cast<std::size_t>(declared) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (used > kBound) break;
      content.resize(std::min(kBound + 1, std::max<std::size_t>(content.size() * 2, 4096)));
    }
    char* into = content.data() + used;
    const std::size_t room = content.size() - used;
    const auto at = static_cast<off_t>(used);
    const ssize_t n = retry_on_eintr([&] {
      return wait == Wait::never ? platform::file_access_platform().read_without_waiting(fd.get(), into, room, at) : ::pread(fd.get(), into, room, at);
    });
    if (n > 0) {
      used += static_cast<std::size_t>(n);
      // A local file's read comes up short only at its end: no second read
      // to see it.
      if (wait == Wait::never && static_cast<std::size_t>(n) < room) break;
    } else if (n == 0) {
      break;
    } else if (wait == Wait::never && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return std::nullopt;
    } else {
      return std::unexpected(read_failure(path, wire_io_error_kind_of_errno(errno)));
    }
  }
  if (used > kBound) {
    // Grown past the bound while we read: its size now, at least what we saw.
    struct stat now {};
    const std::uint64_t seen = used;
    const std::uint64_t size =
        ::fstat(fd.get(), &now) == 0 ? std::max<std::uint64_t>(seen, static_cast<std::uint64_t>(now.st_size)) : seen;
    return std::unexpected(too_large(path, size));
  }
  content.resize(used);
  if (!zorv_pellux_common::text::is_valid_utf8(content)) {
    return std::unexpected(read_failure(path, WireIoErrorKind::InvalidData));
  }
  return crowdstrike_token_from_text(path, content);
}

}  // namespace

CollectResult crowdstrike_token_from_text(std::string_view path, std::string_view content) {
  const std::string_view t = trim_token_text(content);
  if (t.empty()) return std::unexpected(failure(agent::ProviderUnavailable, "empty_file", path));
  if (t.size() > CrowdStrikeProvider::kMaxTokenBytes) return std::unexpected(too_large(path, t.size()));
  if (!is_token_shaped(t)) {
    return std::unexpected(with_detail(failure(agent::ProviderInvalidResponse, "not_a_jwt", path), "response",
                                       zorv_pellux_common::sanitize::redact(t)));
  }
  return std::string(t);
}

asio::awaitable<CollectResult> CrowdStrikeProvider::collect() const {
  const std::string shown = path_display(path_);
  logging::debug(kTarget, "collecting CrowdStrike ZTA token", logging::field("path", redact_jwts(shown)));
  CollectResult result = co_await collect_in_pool();
  log_outcome(shown, result);
  co_return result;
}

asio::awaitable<CollectResult> CrowdStrikeProvider::collect_in_pool() const {
  // An empty path skips the check and fails as unsupported.
  if (path_.empty()) co_return std::unexpected(failure(agent::ProviderUnavailable, "platform_not_supported", path_));
  std::shared_ptr<runtime::Runtime> rt = runtime_ ? runtime_ : runtime::process_runtime();
  if (!rt) co_return std::unexpected(read_failure(path_, WireIoErrorKind::Other));
  // Waiting for the turn ends with the collection's cancellation, as the
  // read's own wait does.
  runtime::AsyncMutex::Guard turn = co_await shared_->pool_read.lock();
  // Given back by the read itself, whenever it ends: a read abandoned at the
  // time limit keeps the turn until it returns.
  auto held = std::make_shared<runtime::AsyncMutex::Guard>(std::move(turn));
  auto job = [path = path_, shared = shared_, held] {
    CollectResult read = check_and_read(path, *shared->local);
    held->release();
    return read;
  };
  try {
    co_return co_await rt->run_blocking(job);
  } catch (const asio::system_error& e) {
    // Our own cancellation ends the collection; the pool refusing the job is
    // a task that failed to complete.
    if (e.code() == asio::error::operation_aborted) throw;
  } catch (const std::exception&) {
  }
  co_return std::unexpected(read_failure(path_, WireIoErrorKind::Other));
}

CollectResult CrowdStrikeProvider::collect_blocking() const {
  const std::string shown = path_display(path_);
  logging::debug(kTarget, "collecting CrowdStrike ZTA token", logging::field("path", redact_jwts(shown)));
  CollectResult result = path_.empty()
                             ? std::unexpected(failure(agent::ProviderUnavailable, "platform_not_supported", path_))
                             : check_and_read(path_, *shared_->local);
  log_outcome(shown, result);
  return result;
}

std::optional<CollectResult> CrowdStrikeProvider::collect_now() const {
  if (!is_plain_absolute(path_)) return std::nullopt;
  struct stat st {};
  const UniqueFd fd = shared_->local->open_quickly(path_, kOpenFlags, &st);
  if (!fd) return std::nullopt;
  std::optional<CollectResult> result = token_from_open_file(path_, fd, Wait::never, &st);
  if (!result) return std::nullopt;
  const std::string shown = path_display(path_);
  logging::debug(kTarget, "collecting CrowdStrike ZTA token", logging::field("path", redact_jwts(shown)));
  log_outcome(shown, *result);
  return result;
}

}  // namespace ovra_vpn_client_agent::provider
