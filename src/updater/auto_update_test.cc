/*
 * Tests region resolution against a fake daemon, feed URL resolution with stub HTTP clients, the
 * background hand-over, and finish_auto_update's start-once and thread rules. Captured log lines
 * and metric events are flattened into strings, so each test compares against one expected text.
 * The finish_auto_update tests run inside a child process because the updater slot and the
 * main-thread id are process-wide and are set only once.
 */
#include "updater/auto_update.h"

#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "common/metrics/record.h"
#include "daemon_fixture.h"
#include "eventually.h"
#include "log_capture.h"
#include "metrics_capture.h"
#include "updater/endpoints.h"
#include "updater/test_connect.h"
#include "updater/platform/sparkle_updater.h"
#include "updater/rollout/standard_http_client.h"
#include "updater/updater_config.h"

namespace zorv_pellux_client_updater::auto_update {
namespace {

using json = nlohmann::json;
using zorv_pellux_client_daemon_sdk::DaemonClient;
namespace metrics = zorv_pellux_common::metrics;


// An event as "NAME {fields}".
std::string name_and_fields(const metrics::MetricEvent& event) {
  // log_fields is optional. logEventId is erased before dumping, so the expected strings hold only
  // the fields the code under test supplies.
  auto fields = event.log_fields();
  std::string shown(event.name());
  if (fields) {
    fields->erase("logEventId");
    shown += " " + fields->dump();
  }
  return shown;
}

pellux_testing::MetricsCapture& recorder() { return pellux_testing::MetricsCapture::installed(); }

// The two events record_start_failure emits for `reason`, in the order they are expected.
std::vector<std::string> failure_pair(const std::string& reason) {
  return {"AUTO_UPDATE_START_FAILURE", "auto_update_start_failure {\"reason\":\"" + reason + "\"}"};
}

// An empty region leaves the key out entirely, which gives a profile with no region. For example,
// {"", "x"} yields p0 without kelv_endpoint_region and p1 with "x", wrapped as the daemon's
// message.profiles reply.
json profiles_with(const std::vector<std::string>& regions) {
  json list = json::array();
  for (std::size_t i = 0; i < regions.size(); ++i) {
    json p = {{"profile_name", "p" + std::to_string(i)}};
    if (!regions[i].empty()) p["kelv_endpoint_region"] = regions[i];
    list.push_back(p);
  }
  return {{"message", {{"profiles", list}}}};
}

class UpdateRegionTest : public ::testing::Test {
 protected:
  // Each call opens its own connection through connect_to, which is why the four cases below
  // produce four daemon requests.
  std::optional<std::string> resolve() {
    return rt_.block_on(resolve_update_endpoint_region(connect_to(daemon_.socket_path())));
  }
  pellux_testing::DaemonFixture daemon_;
  runtime::Runtime rt_{zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 2}};
  pellux_testing::LogCapture log_;
};

TEST_F(UpdateRegionTest, MostCommonProfileRegion) {
  struct Case {
    std::vector<std::string> regions;
    std::optional<std::string> result;
    std::string line;  // "LEVEL message k=v..."
  };
  // The second case shows that empty regions are skipped before counting. The fourth case has no
  // profiles at all, and both of the last two log profile_count=0.
  const Case cases[] = {
      {{"us-east-1", "eu-west-1", "eu-west-1", "us-east-1", "ca-central-1"}, "eu-west-1",
       "DEBUG Auto-update: resolved endpoint region from profiles region=eu-west-1 profile_count=5"},
      {{"", "xx-nowhere-9", ""}, "xx-nowhere-9",
       "DEBUG Auto-update: resolved endpoint region from profiles region=xx-nowhere-9 profile_count=1"},
      {{"", "", ""}, std::nullopt, "INFO Auto-update: no profile region found; using default region profile_count=0"},
      {{}, std::nullopt, "INFO Auto-update: no profile region found; using default region profile_count=0"},
  };
  for (const auto& c : cases) {
    // The reply is set before each resolve and replaces the previous case's reply.
    daemon_.reply("ListProfiles", profiles_with(c.regions));
    log_.clear();
    EXPECT_EQ(resolve(), c.result);
    std::vector<std::string> lines;
    for (const auto& e : log_.events()) {
      // Only lines under kLogTarget are compared, so logs from other components do not disturb the
      // exact match.
      if (e.target != kLogTarget) continue;
      std::string line = std::string(zorv_pellux_common::logging::level_name(e.level)) + " " + e.message;
      for (const auto& [k, v] : e.fields) line += " " + k + "=" + v;
      lines.push_back(line);
    }
    // Each resolution must log exactly one line, at the level and with the fields the case names.
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
  // Each resolution asked with the GUI's mark on its own connection.
  const auto requests = daemon_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.at("method"), "ListProfiles");
    EXPECT_EQ(r.at("metadata").at("x-frontend-type"), json::array({"GUI"})) << r.dump();
  }
}

TEST_F(UpdateRegionTest, DaemonFailuresFallBackToTheDefaultRegion) {
  // An error reply makes list_profiles fail, which exercises the second fallback branch rather
  // than the connection branch.
  daemon_.reply("ListProfiles", {{"error", {{"code", 13}, {"message", "list broke"}}}});
  EXPECT_EQ(resolve(), std::nullopt);
  auto warned = log_.with_message("Auto-update: failed to list profiles for region resolution; using default region");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, zorv_pellux_common::logging::Level::Warn);
  EXPECT_NE(warned[0].field("error"), "<absent>");

  // With the daemon stopped, connect itself fails, and its error text starts with "Connection
  // failed: ".
  daemon_.stop();
  EXPECT_EQ(resolve(), std::nullopt);
  warned = log_.with_message("Auto-update: could not reach daemon for region resolution; using default region");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_THAT(warned[0].field("error"), ::testing::StartsWith("Connection failed: "));
}

// Fails every request, remembering the URLs.
class DownHttpClient final : public rollout::HttpClient {
 public:
  // The lock protects urls because get runs on pool threads while the test reads urls afterwards.
  // Every call answers Timeout, so every rollout fetch fails.
  std::expected<rollout::HttpResponse, rollout::HttpError> get(std::string_view url) override {
    std::lock_guard lock(mu);
    urls.emplace_back(url);
    return std::unexpected(rollout::HttpError::Timeout());
  }
  std::mutex mu;
  std::vector<std::string> urls;
};

TEST_F(UpdateRegionTest, FeedForTheProfilesRegionFallsBackToLegacy) {
  daemon_.reply("ListProfiles", profiles_with({"eu-central-1"}));
  auto http = std::make_shared<DownHttpClient>();
  HttpClientFactory factory = [http]() -> std::expected<std::shared_ptr<rollout::HttpClient>, rollout::HttpError> {
    return http;
  };
  const auto url = resolve_appcast_url(rt_, connect_to(daemon_.socket_path()), factory);

  const auto config = UpdaterConfig::for_current_platform(std::nullopt, true);
  const std::string platform(platform_name(config.platform()));
  EXPECT_EQ(url, config.legacy_appcast_url);
  // The order is the regional rollout document first, then the default endpoint's, and only after
  // both fail the legacy URL comes back.
  EXPECT_EQ(http->urls, (std::vector<std::string>{
                            std::string(*endpoints::regional_endpoint("eu-central-1")) + "/" + platform + "/latest/rollout-config.json",
                            std::string(endpoints::default_endpoint()) + "/" + platform + "/latest/rollout-config.json"}));
}

TEST_F(UpdateRegionTest, ClientThatCannotBeBuiltEndsTheTask) {
  // Drains earlier events so the comparison below sees only this test's pair.
  recorder().take();
  // An empty profile list means no region, so the task still reaches the client factory with the
  // default region.
  daemon_.reply("ListProfiles", profiles_with({}));
  HttpClientFactory factory = []() -> std::expected<std::shared_ptr<rollout::HttpClient>, rollout::HttpError> {
    return std::unexpected(rollout::HttpError::Other("no handle"));
  };
  EXPECT_EQ(resolve_appcast_url(rt_, connect_to(daemon_.socket_path()), factory), std::nullopt);
  const auto warned = log_.with_message("Auto-update: failed to init HTTP client; skipping");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "http error: no handle");
  // A factory failure gives nullopt, one warning, and exactly one failure pair.
  EXPECT_EQ(recorder().take(name_and_fields), failure_pair("http_client_init_failed"));
}

// Runs out of memory on every request.
class ExhaustedHttpClient final : public rollout::HttpClient {
 public:
  // Throwing from inside the rollout fetch drives start_resolution's catch, which then hands over
  // legacy_feed_url().
  std::expected<rollout::HttpResponse, rollout::HttpError> get(std::string_view) override { throw std::bad_alloc(); }
};

TEST_F(UpdateRegionTest, BackgroundResolutionHandsTheUrlOverOnceAndLetsGo) {
  // With the daemon stopped, region resolution falls back at once. The first client then reaches
  // the legacy URL through the service's fallback, the second through the exception path.
  daemon_.stop();
  const std::shared_ptr<rollout::HttpClient> clients[] = {std::make_shared<DownHttpClient>(),
                                                         std::make_shared<ExhaustedHttpClient>()};
  for (const auto& http : clients) {
    auto rt = std::make_shared<runtime::Runtime>(zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 2});
    // sentinel is owned only by the hand-over lambda, so watch expires exactly when the task
    // releases hand_over.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    std::promise<std::pair<std::string, std::thread::id>> delivered;
    // calls proves the URL is handed over once. A second set_value on the promise would throw
    // instead of failing the check.
    std::atomic<int> calls{0};
    start_resolution(
        rt, connect_to(daemon_.socket_path()),
        [http] { return std::expected<std::shared_ptr<rollout::HttpClient>, rollout::HttpError>(http); },
        [&, sentinel = std::move(sentinel)](std::string url) {
          if (calls.fetch_add(1) == 0) delivered.set_value({std::move(url), std::this_thread::get_id()});
        });
    auto future = delivered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [url, thread] = future.get();
    EXPECT_EQ(url, UpdaterConfig::for_current_platform(std::nullopt, true).legacy_appcast_url);
    // The URL arrives on a pool thread, never on the caller's thread.
    EXPECT_NE(thread, std::this_thread::get_id());
    // The task lets go of the hand-over when it ends.
    EXPECT_TRUE(pellux_testing::eventually([&] { return watch.expired(); }));
    EXPECT_EQ(calls.load(), 1);
    // Each iteration has its own runtime, and it is shut down before the next one starts.
    rt->shutdown(std::chrono::milliseconds(1000));
  }
}

// An updater whose start answers as told, remembering what it was given.
class ScriptedUpdater final : public platform::PlatformUpdater {
 public:
  // seen points to a string owned by the test that outlives every updater, and each start appends
  // "url|key;".
  explicit ScriptedUpdater(std::expected<void, platform::PlatformUpdaterError> answer, std::string* seen)
      : answer_(std::move(answer)), seen_(seen) {}
  std::expected<void, platform::PlatformUpdaterError> start(std::string_view url, std::string_view key) override {
    *seen_ += std::string(url) + "|" + std::string(key) + ";";
    return answer_;
  }

 private:
  std::expected<void, platform::PlatformUpdaterError> answer_;
  std::string* seen_;
};

// The lines of kLogTarget and the metric events, as one text.
std::string summary(pellux_testing::LogCapture& log) {
  // Clears the log and drains the recorder, so consecutive summaries show only what the latest
  // call produced.
  std::string out;
  for (const auto& e : log.events()) {
    if (e.target != kLogTarget) continue;
    out += e.message;
    for (const auto& [k, v] : e.fields) out += " " + k + "=" + v;
    out += "\n";
  }
  log.clear();
  for (const auto& m : recorder().take(name_and_fields)) out += "metric " + m + "\n";
  return out;
}

TEST(FinishAutoUpdateTest, StartsOnceAndRetriesAfterFailures) {
  recorder();
  const std::string out = pellux_testing::in_child(
      [] {
        pellux_testing::LogCapture log;
        std::string seen;
        std::string out;
        auto with = [&](std::expected<void, platform::PlatformUpdaterError> answer) {
          // Each call builds a fresh updater answering `answer`, and all of them append to the
          // same seen.
          return [&seen, answer] { return std::make_unique<ScriptedUpdater>(answer, &seen); };
        };
        // No startAutoUpdate in this process: no thread check.
        finish_auto_update("u1", with(std::unexpected(platform::PlatformUpdaterError::Unavailable())));
        // Unavailable gives one info line and no metric.
        out += summary(log) + "--\n";
        finish_auto_update("u2", with(std::unexpected(platform::PlatformUpdaterError::StartFailed("boom"))));
        // A real start failure gives a warning plus the failure pair, and leaves the slot empty so
        // the next call retries.
        out += summary(log) + "--\n";
        finish_auto_update("u3", with({}));
        out += summary(log) + "--\n";
        finish_auto_update("u4", with({}));
        // The fourth call finds u3's updater kept, so it logs nothing and u4 never appears in
        // seen.
        out += summary(log) + "--\n";
        return out + seen;
      },
      false);
  const std::string key(kExpectedEd25519Key);
  EXPECT_EQ(out,
            "Auto-update not started (no native updater in this build)\n--\n"
            "Auto-update failed to start error=native updater failed to start: boom\n"
            "metric AUTO_UPDATE_START_FAILURE\n"
            "metric auto_update_start_failure {\"reason\":\"native_start_failed\"}\n--\n"
            "Auto-update started appcast_url=u3\n--\n"
            "--\n"
            "u1|" + key + ";u2|" + key + ";u3|" + key + ";");
}

TEST(FinishAutoUpdateTest, RefusesAnotherThreadThanTheFirstStart) {
  recorder();
  const std::string out = pellux_testing::in_child(
      [] {
        pellux_testing::LogCapture log;
        std::string seen;
        UpdaterFactory make = [&seen] { return std::make_unique<ScriptedUpdater>(std::expected<void, platform::PlatformUpdaterError>{}, &seen); };
        note_main_thread();
        std::thread other([] { note_main_thread(); });  // a later call changes nothing
        other.join();
        std::string out;
        // The off-thread call is refused before make runs, so seen ends up holding only "on".
        std::thread off([&] { finish_auto_update("off", make); });
        off.join();
        out += summary(log) + "--\n";
        finish_auto_update("on", make);
        out += summary(log) + "--\n";
        // main_thread_id still names the first caller, even after the other thread's
        // note_main_thread call.
        return out + seen + (main_thread_id() == std::this_thread::get_id() ? " main" : " other");
      },
      false);
  EXPECT_EQ(out,
            "finish_auto_update called off the main thread; native updater may fail\n"
            "metric AUTO_UPDATE_START_FAILURE\n"
            "metric auto_update_start_failure {\"reason\":\"not_on_main_thread\"}\n--\n"
            "Auto-update started appcast_url=on\n--\n"
            "on|" + std::string(kExpectedEd25519Key) + "; main");
}

}  // namespace
}  // namespace zorv_pellux_client_updater::auto_update
