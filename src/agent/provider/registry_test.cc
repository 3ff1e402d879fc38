/*
 * Tests ProviderRegistry::collect end to end with test providers: each test builds a registry,
 * runs collect on a runtime, and checks the result's code, token and details together with the
 * metric events and log lines it produced. MetricsCapture is one process-wide recorder, so each
 * test drains it with take() before collecting and then reads only what the collection added;
 * LogCapture serves the same purpose for log lines. The last test gives the registry a FakeClock
 * while the runtime keeps the real clock, to show that both the time limit and the latency come
 * from the registry's clock.
 */
#include "agent/provider/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio/use_future.hpp>

#include "agent/test_providers.h"
#include "common/runtime/runtime.h"
#include "fake_clock.h"
#include "log_capture.h"
#include "metrics_capture.h"

namespace ovra_vpn_client_agent::provider {
namespace {

using testing::FixedProvider;
using pellux_testing::MetricsCapture;
using testing::SlowProvider;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
namespace rt = zorv_pellux_common::runtime;

// Copies the result's details into a std::map so a test can compare them as a whole with
// EXPECT_EQ, whatever order the result's own map iterates in.
std::map<std::string, std::string> details_of(const agent::ProviderResult& r) {
  return {r.details().begin(), r.details().end()};
}

// One provider outcome and what collect must make of it: the result's code, token and details, and
// the metric events that follow the latency event.
struct OutcomeCase {
  const char* name;
  CollectResult outcome;
  agent::ProviderErrorCode code;
  std::string token;
  std::map<std::string, std::string> details;
  // Events after COLLECT_POSTURE_LATENCY_MS, in order.
  std::vector<std::string> metrics;
};

TEST(ProviderRegistry, TurnsEachOutcomeIntoItsResultAndMetrics) {
  // The 1100 bytes of 'x' make the details text longer than the 1021 bytes the metric keeps, so
  // the last case shows both the cut and the replacement of the user segment after /home/.
  const std::string long_path = "/home/alice/" + std::string(1100, 'x');
  // In the last case the expected prefix "path=/home/[REDACTED]/" is 5 + 6 + 10 + 1 = 22 bytes, so
  // 1021 - 22 = 999 x's fill the kept text before "..."; the result itself keeps the full
  // long_path. The metric text lists details in key order, "path" before "reason", even where they
  // were built with reason first.
  const OutcomeCase cases[] = {
      {"token", CollectResult("eyJhbGciOi.payload.sig"), agent::ProviderErrorNone, "eyJhbGciOi.payload.sig", {},
       {"CollectPostureFailure { provider: Jamf, value: 0.0 }"}},
      {"empty token", CollectResult(""), agent::ProviderInvalidResponse, "", {{"reason", "empty_token"}},
       {"CollectPostureFailure { provider: Jamf, value: 1.0 }",
        R"(CollectPostureErrorLog { provider: Jamf, error_code: "ProviderInvalidResponse", error_details: "reason=empty_token" })"}},
      {"unavailable",
       std::unexpected(ProviderError(agent::ProviderUnavailable, {{"reason", "binary_not_found"}, {"path", "/opt/x"}})),
       agent::ProviderUnavailable, "", {{"reason", "binary_not_found"}, {"path", "/opt/x"}},
       {"CollectPostureProviderUnavailable { provider: Jamf }",
        R"(CollectPostureProviderUnavailableLog { provider: Jamf, error_details: "path=/opt/x, reason=binary_not_found" })"}},
      {"permission denied",
       std::unexpected(ProviderError(agent::ProviderPermissionDenied, {{"reason", "permission_denied"}})),
       agent::ProviderPermissionDenied, "", {{"reason", "permission_denied"}},
       {"CollectPosturePermissionDenied { provider: Jamf }",
        R"(CollectPosturePermissionDeniedLog { provider: Jamf, error_details: "reason=permission_denied" })"}},
      // The result keeps a host's text; the metric gets it without tokens.
      {"host text holding a token",
       std::unexpected(ProviderError(agent::ProviderInvalidResponse,
                                     {{"reason", "host_reported_failure"}, {"result", "denied eyJhbGc.p.s"}})),
       agent::ProviderInvalidResponse, "", {{"reason", "host_reported_failure"}, {"result", "denied eyJhbGc.p.s"}},
       {"CollectPostureFailure { provider: Jamf, value: 1.0 }",
        R"(CollectPostureErrorLog { provider: Jamf, error_code: "ProviderInvalidResponse", error_details: "reason=host_reported_failure, result=denied [redacted-jwt]" })"}},
      // The details text is sanitised, then cut to 1021 bytes plus "...".
      {"long details",
       std::unexpected(ProviderError(agent::ProviderErrorUnknown, {{"path", long_path}})),
       agent::ProviderErrorUnknown, "", {{"path", long_path}},
       {"CollectPostureFailure { provider: Jamf, value: 1.0 }",
        R"(CollectPostureErrorLog { provider: Jamf, error_code: "ProviderErrorUnknown", error_details: "path=/home/[REDACTED]/)" +
            std::string(1021 - 22, 'x') + "...\" }"}},
  };
  auto& metrics = MetricsCapture::installed();
  // One runtime serves all cases, while each case gets a fresh registry holding only its own
  // FixedProvider.
  rt::Runtime runtime{zorv_pellux_common::real_clock()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drains events left by earlier tests or cases, so `recorded` below holds only this case's
    // events.
    metrics.take();
    ProviderRegistry registry({{agent::PROVIDER_JAMF, std::make_shared<FixedProvider>(agent::PROVIDER_JAMF, c.outcome)}}, zorv_pellux_common::real_clock());
    // collect without a batch records its metrics at once, so they are already in the capture when
    // block_on returns the result.
    const auto result = runtime.block_on(registry.collect(agent::PROVIDER_JAMF));
    EXPECT_EQ(result.provider(), agent::PROVIDER_JAMF);
    EXPECT_EQ(result.error_code(), c.code);
    EXPECT_EQ(result.token(), c.token);
    EXPECT_EQ(details_of(result), c.details);
    const auto recorded = metrics.take();
    // The +1 is the CollectPostureLatency event, which comes first for every outcome; its duration
    // depends on real time, so only its prefix is checked.
    ASSERT_EQ(recorded.size(), c.metrics.size() + 1);
    EXPECT_THAT(recorded[0], StartsWith("CollectPostureLatency { provider: Jamf, duration_ms: "));
    EXPECT_THAT(std::vector(recorded.begin() + 1, recorded.end()), ElementsAreArray(c.metrics));
  }
}

TEST(ProviderRegistry, UnregisteredProviderIsUnavailable) {
  auto& metrics = MetricsCapture::installed();
  metrics.take();
  rt::Runtime runtime{zorv_pellux_common::real_clock()};
  // An empty registry sends any provider value down the not-registered path, which still yields a
  // result and a latency event instead of failing.
  ProviderRegistry registry({}, zorv_pellux_common::real_clock());
  const auto result = runtime.block_on(registry.collect(agent::PROVIDER_JUMPCLOUD));
  EXPECT_EQ(result.provider(), agent::PROVIDER_JUMPCLOUD);
  EXPECT_EQ(result.error_code(), agent::ProviderUnavailable);
  EXPECT_EQ(details_of(result), (std::map<std::string, std::string>{{"reason", "no_implementation_registered"}}));
  const auto recorded = metrics.take();
  // Three events: latency, the unavailable count, and a third that this test leaves unchecked.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_THAT(recorded[0], StartsWith("CollectPostureLatency { provider: JumpCloud"));
  EXPECT_EQ(recorded[1], "CollectPostureProviderUnavailable { provider: JumpCloud }");
}

TEST(ProviderRegistry, ProviderThatNeverAnswersIsEndedAtItsLimit) {
  auto& metrics = MetricsCapture::installed();
  metrics.take();
  pellux_testing::LogCapture logs;
  rt::Runtime runtime{zorv_pellux_common::real_clock()};
  // The 40 ms given to SlowProvider comes back as timeout_ms "40" in the details, the warning log
  // and the error-log metric.
  auto slow = std::make_shared<SlowProvider>(agent::PROVIDER_CROWDSTRIKE, std::chrono::milliseconds(40));
  ProviderRegistry registry({{agent::PROVIDER_CROWDSTRIKE, slow}}, zorv_pellux_common::real_clock());

  const auto result = runtime.block_on(registry.collect(agent::PROVIDER_CROWDSTRIKE));

  EXPECT_EQ(result.error_code(), agent::ProviderTimeout);
  EXPECT_EQ(result.token(), "");
  EXPECT_EQ(details_of(result), (std::map<std::string, std::string>{{"timeout_ms", "40"}}));
  // running() counts collections still in progress; 0 shows the registry cancelled the collection
  // and awaited its end before returning ProviderTimeout.
  EXPECT_EQ(slow->running(), 0) << "the abandoned collection must have ended";
  const auto lines = logs.with_message("Provider collection timed out");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, zorv_pellux_common::logging::Level::Warn);
  EXPECT_EQ(lines[0].target, "ovra_vpn_client_agent::provider");
  // The log field spells the provider "Crowdstrike" while the metric events spell it
  // "CrowdStrike"; each is checked as it stands.
  EXPECT_EQ(lines[0].field("provider"), "Crowdstrike");
  EXPECT_EQ(lines[0].field("timeout_ms"), "40");
  const auto recorded = metrics.take();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[1], "CollectPostureFailure { provider: CrowdStrike, value: 1.0 }");
  EXPECT_EQ(recorded[2],
            R"(CollectPostureErrorLog { provider: CrowdStrike, error_code: "ProviderTimeout", error_details: "timeout_ms=40" })");
}

TEST(ProviderRegistry, LimitBeyondTheClockMeansNoDeadline) {
  rt::Runtime runtime{zorv_pellux_common::real_clock()};
  // With milliseconds::max() as the limit, now plus the limit cannot fit in the clock's range; the
  // test expects the provider's token "eyJlate" rather than an immediate ProviderTimeout.
  auto slow = std::make_shared<SlowProvider>(agent::PROVIDER_JAMF, std::chrono::milliseconds::max(),
                                             std::chrono::milliseconds(20), "eyJlate");
  ProviderRegistry registry({{agent::PROVIDER_JAMF, slow}}, zorv_pellux_common::real_clock());
  const auto result = runtime.block_on(registry.collect(agent::PROVIDER_JAMF));
  EXPECT_EQ(result.error_code(), agent::ProviderErrorNone);
  EXPECT_EQ(result.token(), "eyJlate");
}

// The limit and the latency are read on the registry's clock: a collection
// that never answers ends when that clock reaches its limit, not before.
TEST(ProviderRegistry, LimitAndLatencyFollowTheRegistrysClock) {
  auto& metrics = MetricsCapture::installed();
  metrics.take();
  rt::Runtime runtime{zorv_pellux_common::real_clock()};
  // With held waits, the registry's wait ends only as the test advances this clock, while the
  // runtime keeps running on the real clock.
  auto clock = std::make_shared<pellux_testing::FakeClock>(pellux_testing::FakeClock::Waits::held);
  auto slow = std::make_shared<SlowProvider>(agent::PROVIDER_JAMF, std::chrono::seconds(30));
  ProviderRegistry registry({{agent::PROVIDER_JAMF, slow}}, clock);

  // spawn hands back a future, so the test can advance the clock while the collection is suspended
  // and call get() only after the limit has passed.
  auto pending = runtime.spawn(registry.collect(agent::PROVIDER_JAMF), asio::use_future);
  // Blocks until the registry has placed its one wait on the fake clock; advancing earlier would
  // move time before the limit was set.
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(std::chrono::seconds(30) - std::chrono::milliseconds(1));
  // At 29.999 s the same wait is still pending: the limit ends exactly at 30 s, not before.
  ASSERT_TRUE(clock->wait_for_pending(1));  // not reached yet
  clock->advance(std::chrono::milliseconds(1));
  const auto result = pending.get();

  EXPECT_EQ(result.error_code(), agent::ProviderTimeout);
  EXPECT_EQ(slow->running(), 0);
  const auto recorded = metrics.take();
  ASSERT_FALSE(recorded.empty());
  // 30000.0 ms equals the fake time advanced, 29 999 + 1, so the latency was read on the
  // registry's clock, not in real time.
  EXPECT_EQ(recorded[0], "CollectPostureLatency { provider: Jamf, duration_ms: 30000.0 }");
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
