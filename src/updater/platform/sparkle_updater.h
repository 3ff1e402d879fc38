// The update-framework driver: starts the framework's shared updater with our
// delegate, which answers the feed URL and reports the framework's events.
//
// What callers may rely on:
// - start() runs on the main thread. On success the framework checks now and
//   then periodically by itself; it fails with StartFailed when the
//   framework's class is missing or its shared updater is nil, and never
//   reports Unavailable.
// - PELLUX_UPDATE_AUTO_DOWNLOAD, when present (any value, empty included),
//   switches automatic downloads on; when absent the framework's own setting
//   stays.
// - The delegate class "PelluxUpdaterDelegate" is registered once per process,
//   at the first start that obtains the shared updater; a failure to register
//   it ends the process.
// - The delegate's methods may run on any thread; they touch only FEED_URL,
//   INSTALLING_UPDATE and the log.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "updater/platform/objc_runtime.h"
#include "updater/platform/platform_updater.h"

namespace zorv_pellux_client_updater::platform {

inline constexpr std::string_view kDriverLogTarget = "zorv_pellux_client_updater::platform::macos";

// The feed URL the delegate answers; replaced by every start that finds the
// framework's class, never cleared.
struct FeedUrl {
  std::mutex mu;
  std::optional<std::string> value;
};
extern FeedUrl& FEED_URL;

// Set once the framework announces that it installs an update; never cleared.
extern std::atomic<bool> INSTALLING_UPDATE;

class SparkleUpdater final : public PlatformUpdater {
 public:
  SparkleUpdater() = default;

  std::expected<void, PlatformUpdaterError> start(std::string_view appcast_url,
                                                  std::string_view expected_ed25519_key) override;

  // The framework's updater and our delegate after a successful start.
  std::optional<Id> updater() const;
  std::optional<Id> delegate() const;

 private:
  // Neither retained nor released: both stay alive for the process.
  mutable std::mutex updater_mu_;
  std::optional<Id> updater_;
  mutable std::mutex delegate_mu_;
  std::optional<Id> delegate_;
};

// One info line "Sparkle updater delegate event" with the field `event`.
void record_event(std::string_view event);

// The text of an NSString: nothing for nil or when it has no UTF-8 form;
// invalid sequences become U+FFFD.
std::optional<std::string> ns_string_to_text(Id string);

}  // namespace zorv_pellux_client_updater::platform
