// The enumerations that type metric event fields, and the fixed text of each
// value. The text is used both as a dimension value and as a JSON value in the
// analytics tables; the daemon publishes it, so it must never change.
//
// MetricEvent::dimensions and MetricEvent::log_fields (declared in
// catalogue.h) are defined beside these texts, in dimensions.cc.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace zorv_pellux_common {

// The address family of a route or a transport.
enum class AddressFamily : std::uint8_t { V4, V6 };

}  // namespace zorv_pellux_common

namespace zorv_pellux_common::metrics::dimensions {

enum class RouteKind : std::uint8_t { Include, Exclude };
enum class RouteInstallErrorReason : std::uint8_t { AlreadyExists, ExitStatus, OsError, Exception };
enum class FrontendType : std::uint8_t { Cli, Gui, Unknown };
enum class DnsScriptRejectionReason : std::uint8_t {
  Symlink,
  NotCanonical,
  WrongOwner,
  WrongMode,
  WrongType,
  NotFound,
  CannotAccess,
  CannotCanonicalize,
  UnsupportedLocation,
};
enum class DnsScriptRejectionTarget : std::uint8_t { Script, ScriptDirectory, SourcedFile };
enum class DnsScriptName : std::uint8_t { ClientUp, ClientDown, FixDns, ConfigureDns, Other };
enum class ApiName : std::uint8_t {
  StartConnection,
  StopConnection,
  GetConnectionStatus,
  ListConnections,
  DeleteProfile,
  CreateConnectionProfile,
  ListProfiles,
  GetOpenvpnConfig,
  PutPreference,
  ListPreferences,
  SendDiagnosticLogs,
  PollState,
  StopConnectionsBeforeQuit,
};
enum class CallKind : std::uint8_t { Command, Poll };
enum class FailureCategory : std::uint8_t {
  LegacyConfigNotFound,
  ProfileCreation,
  LegacyPathResolution,
  PathValidation,
  FileRead,
  JsonParse,
  PreferencesStore,
  ProfilesStoreRead,
  StatusFileWrite,
  InvariantViolation,
};
enum class LqPublishErrorCategory : std::uint8_t { Dispatch, Timeout, Throttling, Service, Credential, Other };
enum class LqPublishOperation : std::uint8_t {
  Metrovand,
  Logrovand,
  SorvaneGetId,
  SorvaneGetIdStaleRecovery,
  SorvaneGetCredentials,
};
enum class SorvaneOperation : std::uint8_t { GetId, GetIdStaleRecovery, GetCredentials };
enum class AgentStartupStage : std::uint8_t { Lock, Transport, Server, Runtime };
enum class PostureProviderName : std::uint8_t { CrowdStrike, Jamf, JumpCloud };
enum class CallerValidationFailureReason : std::uint8_t { CredentialsUnavailable, NotRoot };

// The type of one event field: a measurement, a text, or one of the
// enumerations above.
enum class FieldType : std::uint8_t {
  F64,
  Text,
  AddressFamily,
  RouteKind,
  RouteInstallErrorReason,
  FrontendType,
  DnsScriptRejectionReason,
  DnsScriptRejectionTarget,
  DnsScriptName,
  ApiName,
  CallKind,
  FailureCategory,
  LqPublishErrorCategory,
  LqPublishOperation,
  SorvaneOperation,
  AgentStartupStage,
  PostureProviderName,
  CallerValidationFailureReason,
};

// An enumeration value held by an event, without its C++ type.
struct EnumValue {
  FieldType type;
  std::uint8_t index;
  friend bool operator==(const EnumValue&, const EnumValue&) = default;
};

// The FieldType of each enumeration.
template <class E>
inline constexpr FieldType kFieldTypeOf = FieldType::F64;  // never used for non-enumerations
template <> inline constexpr FieldType kFieldTypeOf<AddressFamily> = FieldType::AddressFamily;
template <> inline constexpr FieldType kFieldTypeOf<RouteKind> = FieldType::RouteKind;
template <> inline constexpr FieldType kFieldTypeOf<RouteInstallErrorReason> = FieldType::RouteInstallErrorReason;
template <> inline constexpr FieldType kFieldTypeOf<FrontendType> = FieldType::FrontendType;
template <> inline constexpr FieldType kFieldTypeOf<DnsScriptRejectionReason> = FieldType::DnsScriptRejectionReason;
template <> inline constexpr FieldType kFieldTypeOf<DnsScriptRejectionTarget> = FieldType::DnsScriptRejectionTarget;
template <> inline constexpr FieldType kFieldTypeOf<DnsScriptName> = FieldType::DnsScriptName;
template <> inline constexpr FieldType kFieldTypeOf<ApiName> = FieldType::ApiName;
template <> inline constexpr FieldType kFieldTypeOf<CallKind> = FieldType::CallKind;
template <> inline constexpr FieldType kFieldTypeOf<FailureCategory> = FieldType::FailureCategory;
template <> inline constexpr FieldType kFieldTypeOf<LqPublishErrorCategory> = FieldType::LqPublishErrorCategory;
template <> inline constexpr FieldType kFieldTypeOf<LqPublishOperation> = FieldType::LqPublishOperation;
template <> inline constexpr FieldType kFieldTypeOf<SorvaneOperation> = FieldType::SorvaneOperation;
template <> inline constexpr FieldType kFieldTypeOf<AgentStartupStage> = FieldType::AgentStartupStage;
template <> inline constexpr FieldType kFieldTypeOf<PostureProviderName> = FieldType::PostureProviderName;
template <> inline constexpr FieldType kFieldTypeOf<CallerValidationFailureReason> =
    FieldType::CallerValidationFailureReason;

template <class E>
concept FieldEnum = std::is_enum_v<E> && kFieldTypeOf<E> != FieldType::F64;

template <FieldEnum E>
constexpr EnumValue enum_value(E e) {
  return {kFieldTypeOf<E>, static_cast<std::uint8_t>(e)};
}

// The value's name as written in code ("Gui"): its debug text.
std::string_view value_name(EnumValue v);
// The value's published text ("GUI"): its dimension and JSON text.
std::string_view value_text(EnumValue v);

template <FieldEnum E>
std::string_view value_name(E e) {
  return value_name(enum_value(e));
}
template <FieldEnum E>
std::string_view value_text(E e) {
  return value_text(enum_value(e));
}

}  // namespace zorv_pellux_common::metrics::dimensions
