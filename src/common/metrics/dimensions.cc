/*
 * Maps each enumeration value held by a metric event to two strings, its code name and its
 * published text, and uses the published text to turn an event's fields into dimension pairs and
 * into the JSON object written for analytics events. Each FieldType selects a pair of parallel
 * tables indexed by the value's underlying number; value_name reads the first table and value_text
 * the second. MetricEvent::dimensions and MetricEvent::log_fields walk the catalogue entry's field
 * infos and fields_ by the same index, so fields_ must hold one value per field info, in the same
 * order.
 */
#include "common/metrics/dimensions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "common/metrics/catalogue.h"

namespace zorv_pellux_common::metrics::dimensions {
namespace {

using Names = std::span<const std::string_view>;

// Each table is indexed by the enumeration's underlying value, so its entries must keep the
// declaration order of the matching enum in dimensions.h: AddressFamily::V6 is 1, which reads "V6"
// here and "IPv6" in kAddressFamilyText. A value added to an enum without a text here reads as
// "Unknown".
constexpr std::string_view kAddressFamily[] = {"V4", "V6"};
constexpr std::string_view kAddressFamilyText[] = {"IPv4", "IPv6"};
constexpr std::string_view kRouteKind[] = {"Include", "Exclude"};
constexpr std::string_view kRouteInstallErrorReason[] = {"AlreadyExists", "ExitStatus", "OsError", "Exception"};
constexpr std::string_view kFrontendType[] = {"Cli", "Gui", "Unknown"};
constexpr std::string_view kFrontendTypeText[] = {"CLI", "GUI", "Unknown"};
constexpr std::string_view kDnsScriptRejectionReason[] = {
    "Symlink",   "NotCanonical", "WrongOwner",         "WrongMode",          "WrongType",
    "NotFound",  "CannotAccess", "CannotCanonicalize", "UnsupportedLocation"};
constexpr std::string_view kDnsScriptRejectionTarget[] = {"Script", "ScriptDirectory", "SourcedFile"};
constexpr std::string_view kDnsScriptRejectionTargetText[] = {"script", "script directory", "sourced file"};
constexpr std::string_view kDnsScriptName[] = {"ClientUp", "ClientDown", "FixDns", "ConfigureDns", "Other"};
// Each *Text table must have exactly as many entries as its name table, because one index reads
// both.
constexpr std::string_view kDnsScriptNameText[] = {"client.up", "client.down", "fix-dns.sh", "configure-dns",
                                                   "other"};
constexpr std::string_view kApiName[] = {
    "StartConnection",   "StopConnection", "GetConnectionStatus", "ListConnections",
    "DeleteProfile",     "CreateConnectionProfile", "ListProfiles", "GetOpenvpnConfig",
    "PutPreference",     "ListPreferences", "SendDiagnosticLogs", "PollState",
    "StopConnectionsBeforeQuit"};
constexpr std::string_view kCallKind[] = {"Command", "Poll"};
constexpr std::string_view kFailureCategory[] = {
    "LegacyConfigNotFound", "ProfileCreation",  "LegacyPathResolution", "PathValidation",  "FileRead",
    "JsonParse",            "PreferencesStore", "ProfilesStoreRead",    "StatusFileWrite", "InvariantViolation"};
constexpr std::string_view kLqPublishErrorCategory[] = {"Dispatch", "Timeout",    "Throttling",
                                                        "Service",  "Credential", "Other"};
constexpr std::string_view kLqPublishOperation[] = {"Metrovand", "Logrovand", "SorvaneGetId",
                                                    "SorvaneGetIdStaleRecovery", "SorvaneGetCredentials"};
constexpr std::string_view kSorvaneOperation[] = {"GetId", "GetIdStaleRecovery", "GetCredentials"};
constexpr std::string_view kAgentStartupStage[] = {"Lock", "Transport", "Server", "Runtime"};
constexpr std::string_view kPostureProviderName[] = {"CrowdStrike", "Jamf", "JumpCloud"};
constexpr std::string_view kCallerValidationFailureReason[] = {"CredentialsUnavailable", "NotRoot"};

// One enumeration's two tables, read with the same index. Empty spans mean the type has no tables.
struct EnumTexts {
  Names names;  // value names, the debug texts
  Names texts;  // published texts
};

// Where the published text equals the code name, the same table is passed twice. The switch has no
// default, so compilers that check enum switches can flag a FieldType added without a case here.
EnumTexts texts_of(FieldType type) {
  switch (type) {
    case FieldType::AddressFamily: return {kAddressFamily, kAddressFamilyText};
    case FieldType::RouteKind: return {kRouteKind, kRouteKind};
    case FieldType::RouteInstallErrorReason: return {kRouteInstallErrorReason, kRouteInstallErrorReason};
    case FieldType::FrontendType: return {kFrontendType, kFrontendTypeText};
    case FieldType::DnsScriptRejectionReason: return {kDnsScriptRejectionReason, kDnsScriptRejectionReason};
    case FieldType::DnsScriptRejectionTarget: return {kDnsScriptRejectionTarget, kDnsScriptRejectionTargetText};
    case FieldType::DnsScriptName: return {kDnsScriptName, kDnsScriptNameText};
    case FieldType::ApiName: return {kApiName, kApiName};
    case FieldType::CallKind: return {kCallKind, kCallKind};
    case FieldType::FailureCategory: return {kFailureCategory, kFailureCategory};
    case FieldType::LqPublishErrorCategory: return {kLqPublishErrorCategory, kLqPublishErrorCategory};
    case FieldType::LqPublishOperation: return {kLqPublishOperation, kLqPublishOperation};
    case FieldType::SorvaneOperation: return {kSorvaneOperation, kSorvaneOperation};
    case FieldType::AgentStartupStage: return {kAgentStartupStage, kAgentStartupStage};
    case FieldType::PostureProviderName: return {kPostureProviderName, kPostureProviderName};
    case FieldType::CallerValidationFailureReason:
      return {kCallerValidationFailureReason, kCallerValidationFailureReason};
    case FieldType::F64:
    case FieldType::Text: break;
  }
  // Reached for F64 and Text, and for any byte that names no FieldType; both spans are then empty.
  return {};
}

// Bounds the index instead of trusting it: an index past the table, or any index into an empty
// span, yields "Unknown". With AddressFamily's two entries, index 2 gives "Unknown", the same text
// FrontendType::Unknown has.
std::string_view pick(Names names, std::uint8_t index) {
  return index < names.size() ? names[index] : std::string_view("Unknown");
}

}  // namespace

std::string_view value_name(EnumValue v) { return pick(texts_of(v.type).names, v.index); }

std::string_view value_text(EnumValue v) { return pick(texts_of(v.type).texts, v.index); }

}  // namespace zorv_pellux_common::metrics::dimensions

namespace zorv_pellux_common::metrics {

// Only enumeration values become pairs, each keyed by its field's dimension_key and valued by its
// published text. Doubles and strings are skipped, so an event with no enumeration field gives an
// empty vector. The sort makes the result independent of field order: a route event with fields
// family, kind, reason yields AddressFamily, Reason, RouteKind.
std::vector<Dimension> MetricEvent::dimensions() const {
  std::vector<Dimension> out;
  const auto infos = entry().fields();
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (const auto* v = std::get_if<dimensions::EnumValue>(&fields_[i])) {
      out.push_back({infos[i].dimension_key, dimensions::value_text(*v)});
    }
  }
  // At most three pairs; string_view compares bytes, so a key that is a prefix
  // of another sorts first.
  std::sort(out.begin(), out.end(), [](const Dimension& a, const Dimension& b) { return a.key < b.key; });
  return out;
}

// Events bound for any destination other than LumetraLogs have no log fields. nlohmann::json's
// default object type keeps keys in a std::map, so dump() writes them in byte order whatever the
// field order.
std::optional<nlohmann::json> MetricEvent::log_fields() const {
  if (destination() != MetricDestination::LumetraLogs) return std::nullopt;
  nlohmann::json out = nlohmann::json::object();
  const auto infos = entry().fields();
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const FieldValue& v = fields_[i];
    // operator[] creates the key with a null value before the branch below fills it; two fields
    // sharing a json_key would leave only the later value.
    nlohmann::json& slot = out[std::string(infos[i].json_key)];
    if (const double* d = std::get_if<double>(&v)) {
      // JSON has no NaN or infinity.
      slot = std::isfinite(*d) ? nlohmann::json(*d) : nlohmann::json(nullptr);
    } else if (const std::string* s = std::get_if<std::string>(&v)) {
      slot = *s;
    } else {
      // Any value that is neither a double nor a string is read as an EnumValue; std::get throws
      // std::bad_variant_access if it holds something else.
      slot = std::string(dimensions::value_text(std::get<dimensions::EnumValue>(v)));
    }
  }
  return out;
}

}  // namespace zorv_pellux_common::metrics
