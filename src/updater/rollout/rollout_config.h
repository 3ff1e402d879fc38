// The rollout document "rollout-config.json" and the version rule.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zorv_pellux_client_updater::rollout {

struct RolloutConfig {
  std::string active_version;   // "activeVersion"
  std::string stable_version;   // "stableVersion"; empty: no stable version
  std::int32_t rollout_percentage = 0;  // "rolloutPercentage"

  bool operator==(const RolloutConfig&) const = default;
};

// Reads one JSON value, optionally surrounded by whitespace: an object by its
// keys (others skipped, none given twice) or an array by position (at most
// three elements, missing ones take the defaults). Versions must be strings,
// the percentage an integer that fits 32 bits (no fraction or exponent). On
// failure, the reader's description of the first problem.
std::expected<RolloutConfig, std::string> parse_rollout_config(std::string_view body);

// Three or four dot-separated groups of ASCII digits, none empty.
bool is_valid_version(std::string_view version);

}  // namespace zorv_pellux_client_updater::rollout
