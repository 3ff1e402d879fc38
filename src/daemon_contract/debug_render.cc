/*
 * Builds one-line debug texts for ConnectionStatus and Warning records. Enumeration fields go
 * through the contract's debug lookups, which fall back to the decimal number. Optional fields
 * pass through optional_field, and string maps through render_map. Each warning of a status reuses
 * the Warning overload, joined with ", " inside brackets.
 */
#include "daemon_contract/debug_render.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/log/log.h"
#include "daemon_contract/enums.h"

namespace pellux {
namespace {

namespace contract = zorv_pellux_client_daemon_contract;
using zorv_pellux_common::logging::debug_quote;

std::string render_map(const google::protobuf::Map<std::string, std::string>& map) {
  // Entries are copied out and sorted because protobuf Map iteration order is unspecified; sorting
  // the pairs orders them by key, so inserting "b" then "a" still renders {"a": "1", "b": "2"}.
  std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The separator is left out before the first entry, so an empty map renders as {}.
    out += fmt::format("{}{}: {}", i ? ", " : "", debug_quote(entries[i].first), debug_quote(entries[i].second));
  }
  return out + "}";
}

template <class T, class Render>
std::string optional_field(bool present, const T& value, Render render) {
  // The conditional operator evaluates render only when the field is present; an absent field
  // renders as None even if its default value is nonzero.
  return present ? "Some(" + render(value) + ")" : std::string("None");
}

}  // namespace

std::string debug_string(const Warning& warning) {
  return fmt::format("Warning {{ code: {}, details: {} }}", contract::debug_error_code(warning.code()),
                     render_map(warning.details()));
}

std::string debug_string(const ConnectionStatus& s) {
  std::string warnings = "[";
  for (int i = 0; i < s.warnings_size(); ++i) {
    warnings += (i ? ", " : "") + debug_string(s.warnings(i));
  }
  warnings += "]";
  const auto quote = [](const std::string& v) { return debug_quote(v); };
  return fmt::format(
      "ConnectionStatus {{ profile_name: {}, state: {}, last_updated_at: {}, saml_url: {}, "
      "error_code: {}, error_details: {}, warnings: {}, user: {}, login_banner: {} }}",
      debug_quote(s.profile_name()), contract::debug_connection_state(s.state()),
      optional_field(s.has_last_updated_at(), s.last_updated_at(), [](std::int64_t v) { return std::to_string(v); }),
      optional_field(s.has_saml_url(), s.saml_url(), quote),
      optional_field(s.has_error_code(), static_cast<std::int32_t>(s.error_code()), contract::debug_error_code),
      render_map(s.error_details()), warnings, debug_quote(s.user()),
      optional_field(s.has_login_banner(), s.login_banner(), quote));
}

}  // namespace pellux
