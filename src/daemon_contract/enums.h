// The daemon contract's enumerations as the client converts and names them.
//
// Messages hold the raw 32-bit wire value of an enumeration field; these
// conversions run where a value is used, and refuse anything not listed.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace zorv_pellux_client_daemon_contract {

enum class ConnectionState : std::int32_t {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Disconnecting = 3,
  WaitingForIdentity = 5,
  Reconnecting = 6,
};

enum class ErrorCode : std::int32_t {
  Unknown = 0x00000000,
  ClientError = 0x10000000,
  ProfileAlreadyConnected = 0x10000001,
  ProfileNotFound = 0x10000002,
  ProfileNotConnected = 0x10000003,
  ProfileAlreadyExists = 0x10000004,
  InvalidOvpnConfig = 0x10000005,
  PermissionDenied = 0x10000006,
  ProfileInUse = 0x10000007,
  InvalidPreferenceKey = 0x10000008,
  InvalidPreferenceValue = 0x10000009,
  ConfigSizeExceeded = 0x1000000A,
  LineSizeExceeded = 0x1000000B,
  MissingRemoteLine = 0x1000000C,
  UnsupportedFlag = 0x1000000F,
  InvalidFlagFormat = 0x10000010,
  PullFilterEchoNotAllowed = 0x10000011,
  FilePathEmpty = 0x10000012,
  FileNotFound = 0x10000013,
  FileSecurityViolation = 0x10000014,
  CertKeyMismatch = 0x10000015,
  CertKeyCryptoapicertConflict = 0x10000016,
  NoAuthMethod = 0x10000017,
  LegacyConfigCorrupted = 0x10000018,
  RouteConflict = 0x10000019,
  AuthFailed = 0x1000001A,
  AuthTimeout = 0x1000001B,
  SamlCallbackPortUnavailable = 0x1000001C,
  MissingCredentials = 0x1000001D,
  SamlAssertionTooLarge = 0x1000001E,
  MaxConnectionsReached = 0x1000001F,
  ConnectionInProgress = 0x10000020,
  ValidationError = 0x10000021,
  ConnectRetryMaxExceeded = 0x10000022,
  SessionTimeout = 0x10000023,
  WinCertStorePrivateKeyAccessDenied = 0x10000024,
  WinCertStoreCertNotFound = 0x10000025,
  WinCertStoreUnsupportedSelector = 0x10000026,
  ServerIpValidationFailed = 0x10000027,
  ConnectionTimeout = 0x10000028,
  InactiveTimeout = 0x10000029,
  TransportError = 0x1000002A,
  ProxyError = 0x1000002B,
  CertVerifyFail = 0x1000002C,
  TlsVersionMin = 0x1000002D,
  TlsAlertProtocolVersion = 0x1000002E,
  TlsAlertUnknownCa = 0x1000002F,
  TlsAlertMisc = 0x10000030,
  TlsAlertHandshakeFailure = 0x10000031,
  TlsAlertUnsupportedCertificate = 0x10000032,
  TlsSigalgDisallowedOrUnsupported = 0x10000033,
  TlsAlertCertificateRequired = 0x10000034,
  ClientSetup = 0x10000035,
  TunHalt = 0x10000036,
  TunSetupFailed = 0x10000037,
  TunError = 0x10000038,
  TlsAlertCertificateExpired = 0x10000039,
  TlsAlertCertificateRevoked = 0x1000003A,
  TlsAlertBadCertificate = 0x1000003B,
  ClientHalt = 0x1000003C,
  ClientRestart = 0x1000003D,
  ProxyNeedCreds = 0x1000003E,
  TunIfaceCreate = 0x1000003F,
  TunIfaceDisabled = 0x10000040,
  EpkiError = 0x10000041,
  EpkiInvalidAlias = 0x10000042,
  RelayError = 0x10000043,
  CompressError = 0x10000044,
  NtlmMissingCrypto = 0x10000045,
  SessionExpired = 0x10000046,
  FileAccessDenied = 0x10000047,
  SamlInvalidChallenge = 0x10000048,
  SamlInvalidUrl = 0x10000049,
  PingExitTimeout = 0x1000004A,
  DnsFixFailed = 0x1000004B,
  PostureRejected = 0x1000004C,
  ApplicationFailure = 0x40000000,
  ProfileCorrupted = 0x40000001,
  IoError = 0x40000002,
  LegacyConfigMigrationFailure = 0x40000003,
  SamlCallbackFailed = 0x40000004,
  CreDisabled = 0x40000005,
};

inline constexpr std::int32_t kClientErrorBit = 0x10000000;
inline constexpr std::int32_t kApplicationErrorBase = 0x40000000;

// The failure of a conversion from a wire value; displays as
// "invalid enumeration value".
struct EnumDecodeError {
  std::int32_t value;
};
std::string to_string(const EnumDecodeError&);
std::ostream& operator<<(std::ostream&, const EnumDecodeError&);

std::expected<ConnectionState, EnumDecodeError> connection_state_from_wire(std::int32_t value);
std::expected<ErrorCode, EnumDecodeError> error_code_from_wire(std::int32_t value);

constexpr std::int32_t to_wire(ConnectionState s) { return static_cast<std::int32_t>(s); }
constexpr std::int32_t to_wire(ErrorCode c) { return static_cast<std::int32_t>(c); }

// The names of the contract, exactly as spelled there.
std::string_view name(ConnectionState s);
std::string_view name(ErrorCode c);
std::string to_string(ConnectionState s);
std::string to_string(ErrorCode c);

// Debug rendering of an enumeration field: its name when known, the plain
// decimal number otherwise.
std::string debug_connection_state(std::int32_t wire_value);
std::string debug_error_code(std::int32_t wire_value);

// Bit 0x10000000 marks client errors, and only they have it.
constexpr bool is_client_error(std::int32_t wire_value) { return (wire_value & kClientErrorBit) != 0; }
// 0x40000000 upward: application errors.
constexpr bool is_application_error(std::int32_t wire_value) {
  return wire_value >= kApplicationErrorBase;
}

// Every listed ErrorCode, ascending; 82 values.
std::span<const ErrorCode> all_error_codes();

}  // namespace zorv_pellux_client_daemon_contract
