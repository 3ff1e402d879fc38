#include "agent/provider/crowdstrike.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "agent/provider/io_error_kind.h"
#include "agent/provider/shared_rules.h"
#include "common/logging/event.h"
#include "common/path_security.h"
#include "common/runtime.h"
#include "common/sanitize.h"
#include "common/text_file.h"

namespace ovra_vpn_client_agent::provider {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace runtime = zorv_pellux_common::runtime;
using zorv_pellux_common::IoError;
using Kind = zorv_pellux_common::path_security::PathValidationError::Kind;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::provider::crowdstrike";

ProviderError failure(agent::ProviderErrorCode code, std::string_view reason, std::string_view path) {
  return ProviderError(code, Details{{"reason", std::string(reason)}, {"path", path_display(path)}});
}

ProviderError with_detail(ProviderError e, std::string key, std::string value) {
  e.details.emplace(std::move(key), std::move(value));
  return e;
}

IoErrorKind read_error_kind(const IoError& e) {
  if (e.os_code != 0) return io_error_kind_of_errno(e.os_code);
  if (e.message == zorv_pellux_common::text_file::kNotUtf8) return IoErrorKind::InvalidData;
  if (e.kind == zorv_pellux_common::IoErrorKind::InvalidInput) return IoErrorKind::InvalidInput;
  return IoErrorKind::Other;
}

ProviderError read_failure(std::string_view path, IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return failure(agent::ProviderUnavailable, "file_not_found", path);
    case IoErrorKind::PermissionDenied: return failure(agent::ProviderPermissionDenied, "permission_denied", path);
    default:
      return with_detail(failure(agent::ProviderUnavailable, "read_error", path), "io_error_kind",
                         std::string(io_error_kind_name(kind)));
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

// The file-system part of a collection: the path check, the whole-file read
// and the token test. Blocking; runs on the blocking pool.
CollectResult check_and_read(const std::string& path) {
  if (auto failed = check_path(path)) return std::unexpected(std::move(*failed));
  auto content = zorv_pellux_common::text_file::read_utf8(path);
  if (!content) return std::unexpected(read_failure(path, read_error_kind(content.error())));
  return crowdstrike_token_from_text(path, *content);
}

asio::awaitable<CollectResult> collect_at(const std::string& path, std::shared_ptr<runtime::Runtime> rt) {
  // An empty path skips the check and fails as unsupported.
  if (path.empty()) co_return std::unexpected(failure(agent::ProviderUnavailable, "platform_not_supported", path));
  if (!rt) rt = runtime::process_runtime();
  if (!rt) co_return std::unexpected(read_failure(path, IoErrorKind::Other));
  auto job = [path] { return check_and_read(path); };
  try {
    co_return co_await rt->run_blocking(job);
  } catch (const asio::system_error& e) {
    // Our own cancellation ends the collection; the pool refusing the job is
    // a task that failed to complete.
    if (e.code() == asio::error::operation_aborted) throw;
  } catch (const std::exception&) {
  }
  co_return std::unexpected(read_failure(path, IoErrorKind::Other));
}

}  // namespace

CollectResult crowdstrike_token_from_text(std::string_view path, std::string_view content) {
  const std::string_view t = trim_token_text(content);
  if (t.empty()) return std::unexpected(failure(agent::ProviderUnavailable, "empty_file", path));
  if (t.size() > CrowdStrikeProvider::kMaxTokenBytes) {
    return std::unexpected(with_detail(failure(agent::ProviderInvalidResponse, "token_too_large", path),
                                       "size_bytes", std::to_string(t.size())));
  }
  if (!is_token_shaped(t)) {
    return std::unexpected(with_detail(failure(agent::ProviderInvalidResponse, "not_a_jwt", path), "response",
                                       zorv_pellux_common::sanitize::redact(t)));
  }
  return std::string(t);
}

asio::awaitable<CollectResult> CrowdStrikeProvider::collect() const {
  const std::string shown = path_display(path_);
  logging::debug(kTarget, "collecting CrowdStrike ZTA token", logging::field("path", shown));
  CollectResult result = co_await collect_at(path_, runtime_);
  if (result) {
    logging::debug(kTarget, "CrowdStrike ZTA token read", logging::field("path", shown),
                   logging::field("token_len", result->size()));
  } else {
    const Details& d = result.error().details;
    const auto reason = d.find("reason");
    const auto check = d.find("check");
    logging::warn(kTarget, "CrowdStrike posture collection failed",
                  logging::field("reason", reason != d.end() ? reason->second : std::string("unknown")),
                  logging::field("check", check != d.end() ? check->second : std::string()),
                  logging::field("path", shown));
  }
  co_return result;
}

}  // namespace ovra_vpn_client_agent::provider
