/*
 * Resolves the update feed URL in the background and starts the native updater once, on the main
 * thread. resolve_update_endpoint_region asks the daemon for its profiles and picks a region from
 * them. resolve_appcast_url waits for that region, builds the platform config and an HTTP client,
 * and asks the rollout service for the appcast URL, which falls back to the legacy URL.
 * start_resolution runs all of this on the runtime's blocking pool and passes the URL to a
 * callback. note_main_thread records the first caller's thread, and finish_auto_update refuses any
 * other thread, then builds and keeps a single updater in a process-wide slot guarded by a mutex.
 */
#include "updater/auto_update.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "common/metrics/record.h"
#include "common/region.h"
#include "updater/platform/sparkle_updater.h"
#include "updater/rollout/rollout_config_service.h"
#include "updater/rollout/standard_http_client.h"
#include "updater/updater_config.h"

namespace zorv_pellux_client_updater::auto_update {

namespace logging = zorv_pellux_common::logging;
namespace metrics = zorv_pellux_common::metrics;
namespace region = zorv_pellux_common::region;

// Each ended step records two events: a bare counter, then a log event carrying the reason. The
// tests read these as AUTO_UPDATE_START_FAILURE followed by auto_update_start_failure
// {"reason":...}.
void record_start_failure(std::string_view reason) {
  metrics::record(metrics::MetricEvent::AutoUpdateStartFailure());
  metrics::record(metrics::MetricEvent::AutoUpdateStartFailureLog(std::string(reason)));
}

// Every failure is logged and answered with nullopt instead of an error, so the caller can pass
// the result straight to UpdaterConfig, where no region means the default one.
asio::awaitable<std::optional<std::string>> resolve_update_endpoint_region(ConnectDaemon connect) {
  auto client = co_await connect();
  if (!client) {
    logging::warn(kLogTarget, "Auto-update: could not reach daemon for region resolution; using default region",
                  logging::field("error", client.error()));
    co_return std::nullopt;
  }
  auto profiles = co_await client->list_profiles();
  if (!profiles) {
    logging::warn(kLogTarget, "Auto-update: failed to list profiles for region resolution; using default region",
                  logging::field("error", to_string(profiles.error())));
    co_return std::nullopt;
  }
  std::vector<std::string> regions;
  for (const auto& profile : *profiles) {
    // Profiles without a region are skipped, so profile_count counts only named regions: {"",
    // "xx-nowhere-9", ""} logs profile_count=1 and yields xx-nowhere-9.
    if (!profile.kelv_endpoint_region.empty()) regions.push_back(profile.kelv_endpoint_region);
  }
  // In the tests, {us-east-1, eu-west-1, eu-west-1, us-east-1, ca-central-1} selects eu-west-1,
  // and an empty list selects nothing.
  if (auto selected = region::select_endpoint_region(regions)) {
    logging::debug(kLogTarget, "Auto-update: resolved endpoint region from profiles", logging::field("region", *selected),
                   logging::field("profile_count", regions.size()));
    co_return std::string(*selected);
  }
  logging::info(kLogTarget, "Auto-update: no profile region found; using default region",
                logging::field("profile_count", regions.size()));
  co_return std::nullopt;
}

std::optional<std::string> resolve_appcast_url(runtime::Runtime& rt, ConnectDaemon connect,
                                               const HttpClientFactory& make_client) {
  std::optional<std::string> found;
  try {
    // This runs on a blocking-pool thread, not on one of rt's workers, and waits here for the
    // coroutine to finish on rt.
    found = rt.block_on(resolve_update_endpoint_region(std::move(connect)));
  } catch (...) {
    // Only a runtime that is shutting down gets here; the default region serves.
  }
  // endpoint_region is the profiles' region when one was found, else the default region.
  const auto config = UpdaterConfig::for_current_platform(found, /*regional_distribution=*/true);

  // Failing to build the client is the only path here that returns nullopt. Rollout fetch failures
  // still end in a URL, because the service falls back to the legacy one.
  auto client = make_client();
  if (!client) {
    logging::warn(kLogTarget, "Auto-update: failed to init HTTP client; skipping",
                  logging::field("error", rollout::to_string(client.error())));
    record_start_failure("http_client_init_failed");
    return std::nullopt;
  }
  const rollout::RolloutConfigService service{config.endpoint_region, std::move(*client),
                                              config.regional_distribution, config.platform()};
  // In the test where every GET times out, the service fetches the regional rollout-config.json,
  // then the default endpoint's, and returns this legacy URL.
  return service.resolve_appcast_url(config.legacy_appcast_url);
}

namespace {
// rt is held by shared_ptr, so the runtime outlives the co_await even after start_resolution's
// caller drops its copy.
asio::awaitable<void> run_in_pool(std::shared_ptr<runtime::Runtime> rt, std::function<void()> job) {
  co_await rt->run_blocking(std::move(job));
}

// The legacy feed URL does not depend on the region.
std::optional<std::string> legacy_feed_url() noexcept {
  // This is called from inside a catch handler, so any throw is caught here. Returning nullopt
  // means hand_over is not called at all.
  try {
    return UpdaterConfig::for_current_platform(std::nullopt, /*regional_distribution=*/true).legacy_appcast_url;
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

void start_resolution(std::shared_ptr<runtime::Runtime> rt, ConnectDaemon connect, HttpClientFactory make_client,
                      std::function<void(std::string)> hand_over) {
  // The lambda is mutable so its captures can be moved from and reset. The copied rt keeps the
  // runtime alive for as long as the job exists.
  std::function<void()> job = [rt, connect = std::move(connect), make_client = std::move(make_client),
                               hand_over = std::move(hand_over)]() mutable {
    std::optional<std::string> url;
    try {
      // connect is moved into the call and ends with it, so it needs no reset below, even when
      // this line throws.
      url = resolve_appcast_url(*rt, std::move(connect), make_client);
    } catch (...) {
      // Out of memory, most likely, somewhere on the way: the script still
      // gets the URL of last resort, as it does for every other failure.
      url = legacy_feed_url();
    }
    // hand_over runs on the pool thread, and only when a URL exists. A client-init failure, or a
    // legacy_feed_url failure, means no call at all.
    if (url) hand_over(std::move(*url));
    // Let go of what the task holds (the add-on's main-thread dispatch among
    // it) when the task ends, not when the pool drops the job.
    hand_over = nullptr;
    make_client = nullptr;
  };
  // The reference is taken before rt is moved into run_in_pool's arguments, so spawn is never
  // reached through a moved-from pointer.
  runtime::Runtime& runtime = *rt;
  runtime.spawn(run_in_pool(std::move(rt), std::move(job)));
}

// ---- The main-thread side ----

namespace {
// call_once writes main_thread exactly once. The release store on main_thread_set publishes it,
// and readers check the flag with acquire before reading.
std::once_flag main_thread_once;
std::thread::id main_thread;
std::atomic<bool> main_thread_set{false};

// UPDATER: the started updater, kept for the rest of the process.
struct UpdaterSlot {
  std::mutex mu;
  std::unique_ptr<platform::PlatformUpdater> updater;
};
UpdaterSlot& UPDATER = *new UpdaterSlot;  // never destroyed: the framework may call in during exit
}  // namespace

// Only the first call records its thread. Later calls, from any thread, change nothing.
void note_main_thread() {
  std::call_once(main_thread_once, [] {
    main_thread = std::this_thread::get_id();
    main_thread_set.store(true, std::memory_order_release);
  });
}

// Returns nullopt until note_main_thread has run. In that case finish_auto_update skips its thread
// check.
std::optional<std::thread::id> main_thread_id() {
  if (!main_thread_set.load(std::memory_order_acquire)) return std::nullopt;
  return main_thread;
}

void finish_auto_update(std::string_view appcast_url, const UpdaterFactory& make_updater) {
  if (auto main = main_thread_id(); main && *main != std::this_thread::get_id()) {
    logging::warn(kLogTarget, "finish_auto_update called off the main thread; native updater may fail");
    record_start_failure("not_on_main_thread");
    return;
  }
  const auto config = UpdaterConfig::for_current_platform(std::nullopt, /*regional_distribution=*/true);

  // The lock is held across make_updater and start, so concurrent callers cannot both store an
  // updater.
  std::lock_guard lock(UPDATER.mu);
  // Once an updater is kept, later calls return without logging or building anything. In the test,
  // u4 produces an empty summary and never reaches start.
  if (UPDATER.updater) return;
  auto updater = make_updater();
  // An updater that fails to start is destroyed when this function returns, so the next call
  // builds a fresh one and tries again.
  auto started = updater->start(appcast_url, config.expected_ed25519_key);
  if (started) {
    logging::info(kLogTarget, "Auto-update started", logging::field("appcast_url", appcast_url));
    UPDATER.updater = std::move(updater);
    return;
  }
  // Unavailable is logged at info and is not counted as a start failure.
  if (started.error().kind == platform::PlatformUpdaterError::Kind::Unavailable) {
    logging::info(kLogTarget, "Auto-update not started (no native updater in this build)");
    return;
  }
  logging::warn(kLogTarget, "Auto-update failed to start", logging::field("error", platform::to_string(started.error())));
  record_start_failure("native_start_failed");
}

void finish_auto_update(std::string_view appcast_url) {
  finish_auto_update(appcast_url, [] { return std::make_unique<platform::SparkleUpdater>(); });
}

// Reads the framework driver's flag. The Linux test sees it flip to true after
// will_install_update.
bool is_update_installing() { return platform::INSTALLING_UPDATE.load(); }

}  // namespace zorv_pellux_client_updater::auto_update
