// Chooses the update feed: reads the rollout document of the region's
// distribution endpoint, then of the default (or non-regional) endpoint, and
// falls back to the legacy feed URL. Never fails; every problem is logged and
// moves on to the next candidate. Keeps nothing between calls.
//
// Blocking: each candidate is one request on `http_client`, bounded by the
// client's time limit. Use from one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updater/rollout/http_client.h"
#include "updater/updater_config.h"

namespace zorv_pellux_client_updater::rollout {

inline constexpr std::string_view kRolloutLogTarget = "zorv_pellux_client_updater::rollout";

// <base>/<platform>/latest/rollout-config.json
std::string rollout_document_url(std::string_view base_url, UpdatePlatform platform);
// <base>/<platform>/latest/appcast.xml
std::string rolled_out_feed_url(std::string_view base_url, UpdatePlatform platform);
// <base>/<platform>/<stable_version>/appcast.xml
std::string stable_feed_url(std::string_view base_url, UpdatePlatform platform, std::string_view stable_version);

struct RolloutConfigService {
  std::string parent_region;
  std::shared_ptr<HttpClient> http_client;
  bool regional_distribution = true;
  UpdatePlatform platform = UpdatePlatform::OSX;

  // The feed URL from the rollout document at `base_url`, or nothing.
  std::optional<std::string> try_resolve_from_distribution(std::string_view base_url) const;

  // The feed URL: first candidate, fallback candidate (when it differs), else
  // `legacy_appcast_url` unchanged.
  std::string resolve_appcast_url(std::string_view legacy_appcast_url) const;
};

}  // namespace zorv_pellux_client_updater::rollout
