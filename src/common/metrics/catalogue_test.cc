#include "common/metrics/catalogue.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <zlib.h>

namespace zorv_pellux_common::metrics {
namespace {

using dimensions::FieldType;

bool is_lower_case_name(std::string_view name) {
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TEST(CatalogueTest, EveryIdIsTheCrc32OfItsName) {
  for (const CatalogueEntry& entry : catalogue()) {
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(entry.name.data()),
                           static_cast<uInt>(entry.name.size()));
    EXPECT_EQ(entry.metric_id, crc) << entry.name;
  }
  EXPECT_EQ(MetricEvent::AgentStart().metric_id(), 0x2C78EA29u);
  EXPECT_EQ(MetricEvent::AppOpen().metric_id(), 0xA6AC154Cu);
  EXPECT_EQ(MetricEvent::ApplicationCrashDetectedGui().metric_id(), 0x84FAB229u);
}

TEST(CatalogueTest, CountsPerAggregationAndDestinationFollowTheNameCase) {
  std::map<MetricAggregation, int> per_aggregation;
  int without_data = 0;
  std::set<std::string_view> names;
  std::set<std::string_view> identifiers;
  for (const CatalogueEntry& entry : catalogue()) {
    ++per_aggregation[entry.aggregation];
    if (entry.field_count == 0) ++without_data;
    names.insert(entry.name);
    identifiers.insert(entry.identifier);

    const bool lower = is_lower_case_name(entry.name);
    EXPECT_EQ(entry.destination, lower ? MetricDestination::LumetraLogs : MetricDestination::LumetraMetrics)
        << entry.name;
    bool has_f64 = false;
    for (const FieldInfo& f : entry.fields()) has_f64 = has_f64 || f.type == FieldType::F64;
    if (!lower) {
      EXPECT_EQ(entry.aggregation, has_f64 ? MetricAggregation::Stats : MetricAggregation::Counter) << entry.name;
    } else {
      EXPECT_TRUE(entry.aggregation == MetricAggregation::GroupedAnalytics ||
                  entry.aggregation == MetricAggregation::RawAnalytics)
          << entry.name;
    }
  }
  EXPECT_EQ(catalogue().size(), 219u);
  EXPECT_EQ(names.size(), 219u);
  EXPECT_EQ(identifiers.size(), 219u);
  EXPECT_EQ(without_data, 122);
  EXPECT_EQ(per_aggregation[MetricAggregation::Counter], 115);
  EXPECT_EQ(per_aggregation[MetricAggregation::Stats], 26);
  EXPECT_EQ(per_aggregation[MetricAggregation::GroupedAnalytics], 8);
  EXPECT_EQ(per_aggregation[MetricAggregation::RawAnalytics], 70);
}

TEST(CatalogueTest, ColumnsOfRepresentativeEvents) {
  struct Case {
    MetricEvent event;
    std::string_view name;
    MetricAggregation aggregation;
    MetricDestination destination;
    double value;
  };
  using dimensions::PostureProviderName;
  const Case cases[] = {
      {MetricEvent::AppOpen(), "APP_OPEN", MetricAggregation::Counter, MetricDestination::LumetraMetrics, 1.0},
      {MetricEvent::AppOpenLog(), "app_open", MetricAggregation::RawAnalytics, MetricDestination::LumetraLogs, 0.0},
      {MetricEvent::ConnectionDuration(12.5), "connection_duration", MetricAggregation::RawAnalytics,
       MetricDestination::LumetraLogs, 12.5},
      {MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, 37.0), "COLLECT_POSTURE_LATENCY_MS",
       MetricAggregation::Stats, MetricDestination::LumetraMetrics, 37.0},
      {MetricEvent::CollectPostureFailure(PostureProviderName::JumpCloud, 0.0), "COLLECT_POSTURE_FAILURE",
       MetricAggregation::Stats, MetricDestination::LumetraMetrics, 0.0},
      {MetricEvent::RoutesInstalled(4.0, AddressFamily::V4, dimensions::RouteKind::Include), "ROUTES_INSTALLED",
       MetricAggregation::Stats, MetricDestination::LumetraMetrics, 4.0},
      {MetricEvent::CollectPostureProviderUnavailable(PostureProviderName::Jamf),
       "COLLECT_POSTURE_PROVIDER_UNAVAILABLE_ERROR", MetricAggregation::Counter, MetricDestination::LumetraMetrics,
       1.0},
      {MetricEvent::PostureAgentIpcFailureLog("r"), "posture_agent_ipc_failure",
       MetricAggregation::GroupedAnalytics, MetricDestination::LumetraLogs, 0.0},
      {MetricEvent::ConnectionDroppedDuringOpenVpnCallback(), "CONNECTION_DROPPED_DURING_OPENVPN_CALLBACK",
       MetricAggregation::Counter, MetricDestination::LumetraMetrics, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.name(), c.name);
    EXPECT_EQ(c.event.aggregation(), c.aggregation) << c.name;
    EXPECT_EQ(c.event.destination(), c.destination) << c.name;
    EXPECT_EQ(c.event.value(), c.value) << c.name;
  }
  EXPECT_EQ(debug_string(MetricDestination::LumetraMetrics), "LumetraMetrics");
  EXPECT_EQ(debug_string(MetricDestination::LumetraLogs), "LumetraLogs");
}

TEST(CatalogueTest, FromNameFindsExactlyTheEventsWithoutData) {
  int found = 0;
  for (const CatalogueEntry& entry : catalogue()) {
    const auto event = MetricEvent::from_name(entry.name);
    if (entry.field_count == 0) {
      ASSERT_TRUE(event.has_value()) << entry.name;
      EXPECT_EQ(event->id(), entry.id);
      ++found;
    } else {
      EXPECT_FALSE(event.has_value()) << entry.name << " carries data and cannot be made by name";
    }
  }
  EXPECT_EQ(found, 122);
  EXPECT_EQ(MetricEvent::from_name("APP_OPEN")->id(), EventId::AppOpen);
  EXPECT_EQ(MetricEvent::from_name("app_open")->id(), EventId::AppOpenLog);

  for (std::string_view text : {"", "agent_start", "Agent_Start", " AGENT_START", "AGENT_START ", "AGENT_STAR",
                                "AGENT_START\n", "COLLECT_POSTURE_LATENCY_MS", "application_crash"}) {
    EXPECT_FALSE(MetricEvent::from_name(text).has_value()) << '"' << text << '"';
  }
  // A name with an embedded NUL is not the name in front of it.
  EXPECT_FALSE(MetricEvent::from_name(std::string_view("AGENT_START\0x", 13)).has_value());
}

TEST(CatalogueTest, DebugTextOfEvents) {
  using dimensions::PostureProviderName;
  EXPECT_EQ(debug_string(MetricEvent::AgentStart()), "AgentStart");
  EXPECT_EQ(debug_string(MetricEvent::PostureAgentSpawnFailureLog("a", "b")),
            R"(PostureAgentSpawnFailureLog { reason: "a", error: "b" })");
  EXPECT_EQ(debug_string(MetricEvent::CollectPostureLatency(PostureProviderName::CrowdStrike, 37.0)),
            "CollectPostureLatency { provider: CrowdStrike, duration_ms: 37.0 }");
  EXPECT_EQ(debug_string(MetricEvent::ConnectionAttemptByFrontend(dimensions::FrontendType::Gui)),
            "ConnectionAttemptByFrontend { frontend_type: Gui }");
  EXPECT_EQ(debug_string(MetricEvent::ApplicationCrashLog("gui", "say \"hi\"\n\\")),
            R"(ApplicationCrashLog { process: "gui", message: "say \"hi\"\n\\" })");
  EXPECT_EQ(debug_string(MetricEvent::IpForwardingAlreadyEnabled(AddressFamily::V6)),
            "IpForwardingAlreadyEnabled { address_family: V6 }");
}

TEST(CatalogueTest, DebugNumbersAreShortestRoundTrip) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {12.5, "12.5"},
      {-3.25, "-3.25"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {2.5e-5, "2.5e-5"},
      {1e-5, "1e-5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {-1e-300, "-1e-300"},
      {123456.789, "123456.789"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(debug_number(value), text);
}

}  // namespace
}  // namespace zorv_pellux_common::metrics
