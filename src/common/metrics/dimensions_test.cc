/*
 * Table-driven gtest checks of the event field encodings. They check that enumeration fields
 * become dimension pairs sorted by key and carrying published texts, and that value_name and
 * value_text agree except where a separate published text exists. They also check that log_fields
 * is absent for events outside the analytics log destination and otherwise dumps to a compact,
 * byte-ordered JSON object. The last test checks every catalogue field's JSON key and dimension
 * key against its name and type.
 */
#include "common/metrics/dimensions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/metrics/catalogue.h"

namespace zorv_pellux_common::metrics {
namespace {

using namespace dimensions;

// Copies a braced list of pairs into a vector, so that each expected column can be written as
// dims({...}) inside a Case initialiser.
std::vector<Dimension> dims(std::initializer_list<Dimension> list) { return list; }

// Expected pairs follow key order, not argument order: RouteInstallErrorLog takes family, kind,
// then reason, yet expects AddressFamily, Reason, RouteKind. Events with no enumeration field,
// such as AgentStart and ApplicationCrashLog, must give an empty list. The values are published
// texts, so FixDns appears as "fix-dns.sh" and ScriptDirectory as "script directory".
TEST(DimensionsTest, EnumerationFieldsBecomeSortedDimensions) {
  struct Case {
    MetricEvent event;
    std::vector<Dimension> expected;
  };
  const Case cases[] = {
      {MetricEvent::AgentStart(), {}},
      {MetricEvent::ApplicationCrashLog("p", "m"), {}},
      {MetricEvent::RouteInstallErrorLog(AddressFamily::V6, RouteKind::Exclude, "10.0.0.0/8",
                                         RouteInstallErrorReason::OsError, "1", "e", "r"),
       dims({{"AddressFamily", "IPv6"}, {"Reason", "OsError"}, {"RouteKind", "Exclude"}})},
      {MetricEvent::DnsScriptRejectedLog(DnsScriptRejectionReason::NotCanonical,
                                         DnsScriptRejectionTarget::ScriptDirectory, DnsScriptName::FixDns),
       dims({{"Reason", "NotCanonical"}, {"Script", "fix-dns.sh"}, {"Target", "script directory"}})},
      {MetricEvent::IpcCallTime(12.0, ApiName::PollState, CallKind::Poll),
       dims({{"Api", "PollState"}, {"CallKind", "Poll"}})},
      {MetricEvent::ConnectionAttemptByFrontend(FrontendType::Gui), dims({{"FrontendType", "GUI"}})},
      {MetricEvent::ConnectionAttempt(FrontendType::Cli, "id", "saml"), dims({{"FrontendType", "CLI"}})},
      {MetricEvent::MigrationFailureCategoryEvent(FailureCategory::JsonParse),
       dims({{"FailureCategory", "JsonParse"}})},
      {MetricEvent::LqPublishFailureLog(LqPublishErrorCategory::Throttling, LqPublishOperation::SorvaneGetId, "c",
                                        "429", "true", "eu"),
       dims({{"ErrorCategory", "Throttling"}, {"Operation", "SorvaneGetId"}})},
      {MetricEvent::SorvaneCall(SorvaneOperation::GetIdStaleRecovery),
       dims({{"SorvaneOperation", "GetIdStaleRecovery"}})},
      {MetricEvent::AgentStartupFailureLog(AgentStartupStage::Transport, "bind failed"),
       dims({{"Stage", "Transport"}})},
      {MetricEvent::CollectPostureLatency(PostureProviderName::CrowdStrike, 3.0),
       dims({{"Provider", "CrowdStrike"}})},
      {MetricEvent::AgentCallerValidationFailure(CallerValidationFailureReason::NotRoot),
       dims({{"Reason", "NotRoot"}})},
      {MetricEvent::CrmScanTime(1.0, AddressFamily::V4), dims({{"AddressFamily", "IPv4"}})},
  };
  // debug_string of the event is streamed into the failure message, so a failing case names
  // itself.
  for (const Case& c : cases) EXPECT_EQ(c.event.dimensions(), c.expected) << debug_string(c.event);
}

// Most cases take the last value of an enumeration, such as StopConnectionsBeforeQuit at index 12
// of 13, so that a table that is one entry short fails here instead of reading "Unknown". Cases
// whose name and text agree pin the enumerations that pass one table as both names and texts.
TEST(DimensionsTest, ValueNamesAndTextsDifferWhereTheTextIsPublished) {
  struct Case {
    EnumValue value;
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {enum_value(AddressFamily::V4), "V4", "IPv4"},
      {enum_value(FrontendType::Cli), "Cli", "CLI"},
      {enum_value(FrontendType::Unknown), "Unknown", "Unknown"},
      {enum_value(DnsScriptRejectionTarget::SourcedFile), "SourcedFile", "sourced file"},
      {enum_value(DnsScriptName::ClientUp), "ClientUp", "client.up"},
      {enum_value(DnsScriptName::ClientDown), "ClientDown", "client.down"},
      {enum_value(DnsScriptName::ConfigureDns), "ConfigureDns", "configure-dns"},
      {enum_value(DnsScriptName::Other), "Other", "other"},
      {enum_value(DnsScriptRejectionReason::UnsupportedLocation), "UnsupportedLocation", "UnsupportedLocation"},
      {enum_value(ApiName::StopConnectionsBeforeQuit), "StopConnectionsBeforeQuit", "StopConnectionsBeforeQuit"},
      {enum_value(LqPublishOperation::SorvaneGetCredentials), "SorvaneGetCredentials", "SorvaneGetCredentials"},
      {enum_value(FailureCategory::InvariantViolation), "InvariantViolation", "InvariantViolation"},
      {enum_value(PostureProviderName::JumpCloud), "JumpCloud", "JumpCloud"},
      {enum_value(CallerValidationFailureReason::CredentialsUnavailable), "CredentialsUnavailable",
       "CredentialsUnavailable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_name(c.value), c.name);
    EXPECT_EQ(value_text(c.value), c.text);
  }
}

// Events sent elsewhere than the analytics logs give no value at all. An analytics event with no
// fields still gives an object, and it dumps as "{}" rather than null.
TEST(LogFieldsTest, MetricEventsHaveNoneAndAnalyticsEventsAnObject) {
  EXPECT_FALSE(MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, 1.0).log_fields().has_value());
  EXPECT_FALSE(MetricEvent::AgentCallerValidationFailure(CallerValidationFailureReason::NotRoot)
                   .log_fields()
                   .has_value());
  EXPECT_FALSE(MetricEvent::AgentStart().log_fields().has_value());

  const auto empty = MetricEvent::AppOpenLog().log_fields();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->dump(), "{}");
}

TEST(LogFieldsTest, KeysAreCamelCaseAndWrittenInByteOrder) {
  struct Case {
    MetricEvent event;
    std::string_view json;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {MetricEvent::ApplicationCrashLog("p", "m"), R"({"message":"m","process":"p"})"},
      {MetricEvent::ConnectionDuration(12.5), R"({"durationSecs":12.5})"},
      {MetricEvent::ConnectionDuration(std::nan("")), R"({"durationSecs":null})"},
      {MetricEvent::ConnectionDuration(inf), R"({"durationSecs":null})"},
      {MetricEvent::ConnectionDuration(-inf), R"({"durationSecs":null})"},
      {MetricEvent::IpForwardingAlreadyEnabledLog(AddressFamily::V4), R"({"addressFamily":"IPv4"})"},
      {MetricEvent::AgentStartupFailureLog(AgentStartupStage::Lock, "held"),
       R"({"errorDetail":"held","failureStage":"Lock"})"},
      {MetricEvent::RouteInstallErrorLog(AddressFamily::V6, RouteKind::Exclude, "::/0",
                                         RouteInstallErrorReason::AlreadyExists, "17", "ep", "eu"),
       R"({"addressFamily":"IPv6","endpointId":"ep","endpointRegion":"eu","errorCode":"17",)"
       R"("reason":"AlreadyExists","route":"::/0","routeKind":"Exclude"})"},
      {MetricEvent::LqPublishFailureLog(LqPublishErrorCategory::Service, LqPublishOperation::Logrovand, "E",
                                        "500", "false", "us"),
       R"({"category":"Service","errorCode":"E","hasRequestId":"false","httpStatus":"500",)"
       R"("operation":"Logrovand","region":"us"})"},
      {MetricEvent::DnsScriptRejectedLog(DnsScriptRejectionReason::WrongMode, DnsScriptRejectionTarget::Script,
                                         DnsScriptName::ClientDown),
       R"({"reason":"WrongMode","script":"client.down","target":"script"})"},
      {MetricEvent::DeviceInfo("14.1", "arm64", "x86_64", "16384", "8", "en", "60"),
       R"({"cpuCores":"8","deviceArch":"arm64","locale":"en","osVersion":"14.1","processArch":"x86_64",)"
       R"("totalRamMb":"16384","uptimeSecs":"60"})"},
      {MetricEvent::ApplicationCrashLog("gui", "quote \" and \x01 ok"),
       R"({"message":"quote \" and \u0001 ok","process":"gui"})"},
  };
  for (const Case& c : cases) {
    const auto fields = c.event.log_fields();
    ASSERT_TRUE(fields.has_value()) << c.event.name();
    EXPECT_EQ(fields->dump(), c.json) << c.event.name();
  }
}

// Rebuilds the expected key by dropping each underscore and upper-casing the character after it;
// for example, a name "failure_stage" gives "failureStage", the key seen above.
TEST(LogFieldsTest, EveryAnalyticsFieldKeyIsTheCamelCaseOfItsName) {
  for (const CatalogueEntry& entry : catalogue()) {
    for (const FieldInfo& f : entry.fields()) {
      std::string expected;
      bool upper_next = false;
      for (char c : f.name) {
        if (c == '_') {
          upper_next = true;
        } else {
          // std::toupper must be given a value representable as unsigned char, so the char is cast
          // first to keep bytes above 0x7F defined.
          expected += upper_next ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
          upper_next = false;
        }
      }
      EXPECT_EQ(f.json_key, expected) << entry.name;
      // Requires a dimension key on every enumeration field and none on F64 or Text fields, which
      // are the fields MetricEvent::dimensions skips.
      EXPECT_EQ(f.dimension_key.empty(), f.type == FieldType::F64 || f.type == FieldType::Text) << entry.name;
    }
  }
}

}  // namespace
}  // namespace zorv_pellux_common::metrics
