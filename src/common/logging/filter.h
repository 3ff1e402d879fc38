// Which events are written: per-target directives, and the settings that the
// PELLUX_LOG variable gives.
//
// Directive syntax, comma-separated: a level name (trace, debug, info, warn,
// error, off) for every target, "target=level" for targets beginning with
// "target", or a bare target (every level). For an event the directive with
// the longest matching target prefix decides; an event no directive matches is
// not written. A later directive for exactly the same target replaces an
// earlier one. Empty items are ignored; an item that does not parse is skipped
// with a notice on standard error.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.h"

namespace zorv_pellux_common::logging {

class Filter {
 public:
  // The rejected items are appended to `rejected` when given; otherwise each
  // is reported on standard error.
  static Filter parse(std::string_view text, std::vector<std::string>* rejected = nullptr);

  bool enabled(Level level, std::string_view target) const {
    // Most events are rejected here, without looking at the target.
    if (static_cast<int>(level) > most_verbose_) return false;
    for (const auto& d : directives_) {
      if (target.starts_with(d.target)) return static_cast<int>(level) <= d.max_level;
    }
    return false;
  }

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // 0: off
  };
  std::vector<Directive> directives_;  // longest target first
  int most_verbose_ = 0;
};

// Targets of the libraries the system uses, capped at info whenever the user
// gives a filter of their own: HTTP/2 and RPC (gRPC, protobuf), HTTP (curl),
// TLS (OpenSSL), asynchronous utility (Asio), storage and patterns (SQLite,
// RE2), and the Node-API host.
inline constexpr std::array<std::string_view, 8> kCappedLibraryTargets = {
    "grpc", "protobuf", "curl", "openssl", "asio", "sqlite", "re2", "napi",
};

struct LogSettings {
  std::string filter_text;  // "info" when the variable gives nothing
  bool to_stdout = false;   // lines also go to standard output
  bool verbose = false;     // lines carry the source file and line
};

// The settings for a PELLUX_LOG value (nothing when unset).
LogSettings settings_from_env_value(std::optional<std::string_view> value);

// The settings from the PELLUX_LOG variable of this process.
LogSettings settings_from_env();

}  // namespace zorv_pellux_common::logging
