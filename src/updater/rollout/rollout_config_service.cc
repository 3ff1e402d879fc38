/*
 * Picks the appcast feed URL. For one distribution base URL it fetches the rollout document,
 * checks it, and answers either the rolled-out feed or the stable version's feed.
 * resolve_appcast_url tries a first base, then a default fallback, then the legacy URL it was
 * given. Each failure is logged and turned into nullopt, so the chain moves on.
 */
#include "updater/rollout/rollout_config_service.h"

#include "common/log/log.h"
#include "updater/endpoints.h"
#include "updater/rollout/rollout_config.h"

namespace zorv_pellux_client_updater::rollout {

namespace logging = zorv_pellux_common::logging;

namespace {
// Base and rest are joined as given: base "B" with rest "/latest/appcast.xml" gives "B/<platform
// name>/latest/appcast.xml", and a base ending in '/' yields a double slash.
std::string join(std::string_view base_url, UpdatePlatform platform, std::string_view rest) {
  std::string url(base_url);
  url += '/';
  url += platform_name(platform);
  url += rest;
  return url;
}

// Every client is in cohort 0: there is no per-client bucket.
constexpr int kCohort = 0;
}  // namespace

std::string rollout_document_url(std::string_view base_url, UpdatePlatform platform) {
  return join(base_url, platform, "/latest/rollout-config.json");
}

std::string rolled_out_feed_url(std::string_view base_url, UpdatePlatform platform) {
  return join(base_url, platform, "/latest/appcast.xml");
}

// The version is inserted unchecked; try_resolve_from_distribution validates it first.
std::string stable_feed_url(std::string_view base_url, UpdatePlatform platform, std::string_view stable_version) {
  std::string rest = "/";
  rest += stable_version;
  rest += "/appcast.xml";
  return join(base_url, platform, rest);
}

// The checks run in order: transport, status, parse, empty activeVersion, percentage range,
// activeVersion form. The first failure logs and yields nullopt.
std::optional<std::string> RolloutConfigService::try_resolve_from_distribution(std::string_view base_url) const {
  const std::string url = rollout_document_url(base_url, platform);
  logging::debug(kRolloutLogTarget, "Fetching rollout config", logging::field("url", url));

  auto response = http_client->get(url);
  if (!response) {
    const HttpError& e = response.error();
    switch (e.kind) {
      case HttpError::Kind::Timeout:
        logging::warn(kRolloutLogTarget, "Rollout config fetch timed out", logging::field("base_url", base_url));
        break;
      case HttpError::Kind::Network:
        logging::warn(kRolloutLogTarget, "Rollout config fetch failed (network)", logging::field("base_url", base_url),
                      logging::field("error", e.description));
        break;
      case HttpError::Kind::Other:
        logging::warn(kRolloutLogTarget, "Unexpected error resolving rollout config",
                      logging::field("base_url", base_url), logging::field("error", e.description));
        break;
    }
    return std::nullopt;
  }
  // A response that arrived with a non-2xx status, e.g. 404, fails like a transport error.
  if (response->status < 200 || response->status > 299) {
    logging::warn(kRolloutLogTarget, "Rollout config fetch failed", logging::field("base_url", base_url),
                  logging::field("status", response->status));
    return std::nullopt;
  }

  auto config = parse_rollout_config(response->body);
  if (!config) {
    logging::warn(kRolloutLogTarget, "Rollout config is empty or invalid", logging::field("base_url", base_url),
                  logging::field("error", config.error()));
    return std::nullopt;
  }
  // A document that omits activeVersion parses with an empty default and is rejected here.
  if (config->active_version.empty()) {
    logging::warn(kRolloutLogTarget, "Rollout config is empty or invalid", logging::field("base_url", base_url));
    return std::nullopt;
  }
  if (config->rollout_percentage < 0 || config->rollout_percentage > 100) {
    logging::warn(kRolloutLogTarget, "Rollout config has invalid rolloutPercentage",
                  logging::field("base_url", base_url), logging::field("rollout_percentage", config->rollout_percentage));
    return std::nullopt;
  }
  if (!is_valid_version(config->active_version)) {
    logging::warn(kRolloutLogTarget, "Rollout config has invalid activeVersion format",
                  logging::field("base_url", base_url));
    return std::nullopt;
  }

  if (kCohort < config->rollout_percentage) {
    std::string feed = rolled_out_feed_url(base_url, platform);
    logging::debug(kRolloutLogTarget, "Client is in rollout cohort", logging::field("cohort", kCohort),
                   logging::field("threshold", config->rollout_percentage), logging::field("url", feed));
    return feed;
  }
  if (config->stable_version.empty()) {
    logging::debug(kRolloutLogTarget, "No stable version available and out of cohort",
                   logging::field("base_url", base_url));
    return std::nullopt;
  }
  // stableVersion is checked only when it is needed, so a malformed one does not matter when the
  // percentage is above 0.
  if (!is_valid_version(config->stable_version)) {
    logging::warn(kRolloutLogTarget, "Rollout config has invalid stableVersion format",
                  logging::field("base_url", base_url));
    return std::nullopt;
  }
  std::string feed = stable_feed_url(base_url, platform, config->stable_version);
  logging::debug(kRolloutLogTarget, "Client is out of rollout cohort. Using stable appcast URL",
                 logging::field("url", feed));
  return feed;
}

// Regional: first is the parent region's endpoint, or the default endpoint when it has none; the
// fallback is the default. Otherwise both are the non-regional endpoint, so only one fetch is
// made.
std::string RolloutConfigService::resolve_appcast_url(std::string_view legacy_appcast_url) const {
  std::string_view first;
  std::string_view fallback;
  if (regional_distribution) {
    first = endpoints::regional_endpoint(parent_region).value_or(endpoints::default_endpoint());
    fallback = endpoints::default_endpoint();
  } else {
    first = endpoints::kNonRegionalEndpoint;
    fallback = endpoints::kNonRegionalEndpoint;
  }

  if (auto url = try_resolve_from_distribution(first)) return *url;
  // Skips a second identical fetch, e.g. when the region had no endpoint of its own.
  if (first != fallback) {
    logging::debug(kRolloutLogTarget, "Region QD failed, trying default fallback", logging::field("fallback", fallback));
    if (auto url = try_resolve_from_distribution(fallback)) return *url;
  }
  logging::warn(kRolloutLogTarget, "All new distributions failed. Falling back to legacy appcast URL.",
                logging::field("parent_region", parent_region));
  // The legacy URL is returned unchanged, whatever it holds.
  return std::string(legacy_appcast_url);
}

}  // namespace zorv_pellux_client_updater::rollout
