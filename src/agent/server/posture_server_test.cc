/*
 * Exercises PostureServer end to end through collect_posture on a runtime. Bad provider lists must
 * be refused with INVALID_ARGUMENT, exactly one warn line and no collection or metric. Good lists
 * must give one result per entry in order, log counts but never tokens, and run a request's
 * collections concurrently. The fixture registers a CrowdStrike provider that answers with a token
 * and a JumpCloud provider that fails with permission denied.
 */
#include "agent/server/posture_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/test_providers.h"
#include "common/runtime/runtime.h"
#include "log_capture.h"
#include "metrics_capture.h"

namespace ovra_vpn_client_agent::server {
namespace {

using testing::FixedProvider;
using pellux_testing::MetricsCapture;
using testing::SlowProvider;
using ::testing::StartsWith;
namespace rt = zorv_pellux_common::runtime;

class PostureServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FixedProvider> crowdstrike =
      std::make_shared<FixedProvider>(agent::PROVIDER_CROWDSTRIKE, std::string("eyJ.cs"));
  std::shared_ptr<FixedProvider> jumpcloud = std::make_shared<FixedProvider>(
      agent::PROVIDER_JUMPCLOUD,
      std::unexpected(provider::ProviderError(agent::ProviderPermissionDenied, {{"reason", "permission_denied"}})));
  // The registry holds only the two fixture providers, so a Jamf entry (value 2) is answered as
  // ProviderUnavailable, as the order test checks.
  PostureServer server{std::make_shared<provider::ProviderRegistry>(
      provider::ProviderRegistry::Providers{{agent::PROVIDER_CROWDSTRIKE, crowdstrike}, {agent::PROVIDER_JUMPCLOUD, jumpcloud}},
      zorv_pellux_common::real_clock())};
  rt::Runtime runtime{zorv_pellux_common::real_clock()};

  std::expected<agent::CollectPostureResponse, grpc::Status> collect(std::vector<std::int32_t> providers) {
    // block_on drives the coroutine to completion on the fixture's runtime, so each test reads a
    // plain expected.
    return runtime.block_on(server.collect_posture(std::move(providers)));
  }
};

TEST_F(PostureServerTest, RejectsBadListsWithoutCollecting) {
  struct Case {
    std::vector<std::int32_t> providers;
    std::string status;
    std::string log;
  };
  // Each case pairs a rejected list with its exact status text and the single warn message
  // expected in the log.
  const Case cases[] = {
      {{}, "providers list must be non-empty", "CollectPosture rejected: providers list is empty"},
      // The unknown value wins over 0 wherever it stands.
      {{0, 9}, "unknown provider value: 9", "CollectPosture rejected: unknown provider value"},
      {{1, -1}, "unknown provider value: -1", "CollectPosture rejected: unknown provider value"},
      {{1, 0}, "PROVIDER_UNSPECIFIED (0) is not a valid provider", "CollectPosture rejected: PROVIDER_UNSPECIFIED in request"},
  };
  auto& metrics = MetricsCapture::installed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Drains metrics left from earlier cases so the check at the end sees only this case's events.
    metrics.take();
    pellux_testing::LogCapture logs;
    auto answer = collect(c.providers);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(answer.error().error_message(), c.status);
    const auto lines = logs.with_message(c.log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, zorv_pellux_common::logging::Level::Warn);
    EXPECT_TRUE(metrics.take().empty());
  }
  // Cases {1, -1} and {1, 0} both name CrowdStrike (1), yet it is never called because the whole
  // list is rejected first.
  EXPECT_EQ(crowdstrike->calls(), 0);
}

TEST_F(PostureServerTest, UnknownValueIsLoggedInItsField) {
  pellux_testing::LogCapture logs;
  // 2 is valid, so 42 alone causes the rejection, and its value lands in the value field as text.
  collect({2, 42});
  const auto lines = logs.with_message("CollectPosture rejected: unknown provider value");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("value"), "42");
}

TEST_F(PostureServerTest, AnswersOneResultPerEntryInRequestOrder) {
  auto& metrics = MetricsCapture::installed();
  metrics.take();
  pellux_testing::LogCapture logs;

  // Values 3, 1, 2, 1 map to JumpCloud, CrowdStrike, Jamf and CrowdStrike again. One request thus
  // checks order, duplicates, a provider error and an unregistered provider.
  auto answer = collect({3, 1, 2, 1});

  ASSERT_TRUE(answer.has_value()) << answer.error().error_message();
  ASSERT_EQ(answer->results_size(), 4);
  const auto& r = answer->results();
  EXPECT_EQ(r[0].provider(), agent::PROVIDER_JUMPCLOUD);
  EXPECT_EQ(r[0].error_code(), agent::ProviderPermissionDenied);
  EXPECT_EQ(r[1].provider(), agent::PROVIDER_CROWDSTRIKE);
  EXPECT_EQ(r[1].token(), "eyJ.cs");
  EXPECT_EQ(r[2].provider(), agent::PROVIDER_JAMF);
  EXPECT_EQ(r[2].error_code(), agent::ProviderUnavailable);
  EXPECT_EQ(r[3].provider(), agent::PROVIDER_CROWDSTRIKE);
  EXPECT_EQ(r[3].token(), "eyJ.cs");
  // Duplicates are collected separately, each with its own metrics.
  EXPECT_EQ(crowdstrike->calls(), 2);
  const auto recorded = metrics.take();
  // Each CrowdStrike collection records its own failure metric with value 0.0, so two entries give
  // two events.
  EXPECT_EQ(std::ranges::count(recorded, "CollectPostureFailure { provider: CrowdStrike, value: 0.0 }"), 2);

  const auto requested = logs.with_message("Device posture collection requested");
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].field("providers"), "[3, 1, 2, 1]");
  const auto returning = logs.with_message("collect_posture returning results");
  ASSERT_EQ(returning.size(), 1u);
  EXPECT_EQ(returning[0].field("total"), "4");
  // Only the two CrowdStrike results hold a token; the JumpCloud and Jamf results count toward
  // total but not toward with_tokens.
  EXPECT_EQ(returning[0].field("with_tokens"), "2");
  for (const auto& e : logs.events()) {
    // No field of any log event captured during the request may contain the token prefix.
    for (const auto& [name, value] : e.fields) EXPECT_EQ(value.find("eyJ"), std::string::npos) << e.message;
  }
}

// Answers only once `expected` collections are running at the same time.
class BarrierProvider : public provider::PostureProvider {
 public:
  explicit BarrierProvider(int expected) : expected_(expected) {}
  asio::awaitable<provider::CollectResult> collect() const override {
    // Counts the calls that have started; it is atomic and mutable because collect() is const and
    // several calls run at once.
    ++running_;
    while (running_ < expected_) co_await rt::sleep_for(std::chrono::milliseconds(1), *zorv_pellux_common::real_clock());
    co_return std::string("eyJ.together");
  }
  agent::Provider provider_type() const override { return agent::PROVIDER_JAMF; }
  // The limit is long enough that only sequential collection would make a call time out.
  std::chrono::milliseconds timeout() const override { return std::chrono::seconds(30); }

 private:
  int expected_;
  mutable std::atomic<int> running_{0};
};

TEST(PostureServer, CollectsTheProvidersOfOneRequestTogether) {
  // Collected one after another, the first would wait for the others until
  // its limit and time out.
  PostureServer server{std::make_shared<provider::ProviderRegistry>(
      provider::ProviderRegistry::Providers{{agent::PROVIDER_JAMF, std::make_shared<BarrierProvider>(3)}},
      zorv_pellux_common::real_clock())};
  rt::Runtime runtime{zorv_pellux_common::real_clock()};
  // All three entries go to the barrier provider, and all three tokens arrive only if the
  // collections overlap.
  auto answer = runtime.block_on(server.collect_posture({2, 2, 2}));
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->results_size(), 3);
  for (const auto& r : answer->results()) EXPECT_EQ(r.token(), "eyJ.together");
}

}  // namespace
}  // namespace ovra_vpn_client_agent::server
