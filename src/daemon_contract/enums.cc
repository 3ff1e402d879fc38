/*
 * Converts the contract's ConnectionState and ErrorCode enumerations to and from their 32-bit wire
 * values and names. Each enumeration has a constexpr table of value and name entries sorted
 * ascending by value. find bisects a table and returns null for any value not listed, and every
 * conversion, name lookup and debug rendering goes through it. On a miss, the wire conversions
 * return an EnumDecodeError holding the value, name returns "?", and the debug renderers return
 * the decimal number.
 */
#include "daemon_contract/enums.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <string>

namespace zorv_pellux_client_daemon_contract {
namespace {

// Pairs an enumerator with its contract spelling; name views a string literal, so the string_views
// handed out by name stay valid for the whole program.
template <class E>
struct Entry {
  E value;
  std::string_view name;
};

// Also ascending by value, which find relies on; wire value 4 has no entry, so it decodes as an
// error.
constexpr std::array<Entry<ConnectionState>, 6> kConnectionStates = {{
    {ConnectionState::Disconnected, "Disconnected"},
    {ConnectionState::Connecting, "Connecting"},
    {ConnectionState::Connected, "Connected"},
    {ConnectionState::Disconnecting, "Disconnecting"},
    {ConnectionState::WaitingForIdentity, "WaitingForIdentity"},
    {ConnectionState::Reconnecting, "Reconnecting"},
}};

// Ascending by value, so lookups can bisect.
constexpr std::array<Entry<ErrorCode>, 82> kErrorCodes = {{
    {ErrorCode::Unknown, "Unknown"},
    {ErrorCode::ClientError, "ClientError"},
    {ErrorCode::ProfileAlreadyConnected, "ProfileAlreadyConnected"},
    {ErrorCode::ProfileNotFound, "ProfileNotFound"},
    {ErrorCode::ProfileNotConnected, "ProfileNotConnected"},
    {ErrorCode::ProfileAlreadyExists, "ProfileAlreadyExists"},
    {ErrorCode::InvalidOvpnConfig, "InvalidOvpnConfig"},
    {ErrorCode::PermissionDenied, "PermissionDenied"},
    {ErrorCode::ProfileInUse, "ProfileInUse"},
    {ErrorCode::InvalidPreferenceKey, "InvalidPreferenceKey"},
    {ErrorCode::InvalidPreferenceValue, "InvalidPreferenceValue"},
    {ErrorCode::ConfigSizeExceeded, "ConfigSizeExceeded"},
    {ErrorCode::LineSizeExceeded, "LineSizeExceeded"},
    {ErrorCode::MissingRemoteLine, "MissingRemoteLine"},
    {ErrorCode::UnsupportedFlag, "UnsupportedFlag"},
    {ErrorCode::InvalidFlagFormat, "InvalidFlagFormat"},
    {ErrorCode::PullFilterEchoNotAllowed, "PullFilterEchoNotAllowed"},
    {ErrorCode::FilePathEmpty, "FilePathEmpty"},
    {ErrorCode::FileNotFound, "FileNotFound"},
    {ErrorCode::FileSecurityViolation, "FileSecurityViolation"},
    {ErrorCode::CertKeyMismatch, "CertKeyMismatch"},
    {ErrorCode::CertKeyCryptoapicertConflict, "CertKeyCryptoapicertConflict"},
    {ErrorCode::NoAuthMethod, "NoAuthMethod"},
    {ErrorCode::LegacyConfigCorrupted, "LegacyConfigCorrupted"},
    {ErrorCode::RouteConflict, "RouteConflict"},
    {ErrorCode::AuthFailed, "AuthFailed"},
    {ErrorCode::AuthTimeout, "AuthTimeout"},
    {ErrorCode::SamlCallbackPortUnavailable, "SamlCallbackPortUnavailable"},
    {ErrorCode::MissingCredentials, "MissingCredentials"},
    {ErrorCode::SamlAssertionTooLarge, "SamlAssertionTooLarge"},
    {ErrorCode::MaxConnectionsReached, "MaxConnectionsReached"},
    {ErrorCode::ConnectionInProgress, "ConnectionInProgress"},
    {ErrorCode::ValidationError, "ValidationError"},
    {ErrorCode::ConnectRetryMaxExceeded, "ConnectRetryMaxExceeded"},
    {ErrorCode::SessionTimeout, "SessionTimeout"},
    {ErrorCode::WinCertStorePrivateKeyAccessDenied, "WinCertStorePrivateKeyAccessDenied"},
    {ErrorCode::WinCertStoreCertNotFound, "WinCertStoreCertNotFound"},
    {ErrorCode::WinCertStoreUnsupportedSelector, "WinCertStoreUnsupportedSelector"},
    {ErrorCode::ServerIpValidationFailed, "ServerIpValidationFailed"},
    {ErrorCode::ConnectionTimeout, "ConnectionTimeout"},
    {ErrorCode::InactiveTimeout, "InactiveTimeout"},
    {ErrorCode::TransportError, "TransportError"},
    {ErrorCode::ProxyError, "ProxyError"},
    {ErrorCode::CertVerifyFail, "CertVerifyFail"},
    {ErrorCode::TlsVersionMin, "TlsVersionMin"},
    {ErrorCode::TlsAlertProtocolVersion, "TlsAlertProtocolVersion"},
    {ErrorCode::TlsAlertUnknownCa, "TlsAlertUnknownCa"},
    {ErrorCode::TlsAlertMisc, "TlsAlertMisc"},
    {ErrorCode::TlsAlertHandshakeFailure, "TlsAlertHandshakeFailure"},
    {ErrorCode::TlsAlertUnsupportedCertificate, "TlsAlertUnsupportedCertificate"},
    {ErrorCode::TlsSigalgDisallowedOrUnsupported, "TlsSigalgDisallowedOrUnsupported"},
    {ErrorCode::TlsAlertCertificateRequired, "TlsAlertCertificateRequired"},
    {ErrorCode::ClientSetup, "ClientSetup"},
    {ErrorCode::TunHalt, "TunHalt"},
    {ErrorCode::TunSetupFailed, "TunSetupFailed"},
    {ErrorCode::TunError, "TunError"},
    {ErrorCode::TlsAlertCertificateExpired, "TlsAlertCertificateExpired"},
    {ErrorCode::TlsAlertCertificateRevoked, "TlsAlertCertificateRevoked"},
    {ErrorCode::TlsAlertBadCertificate, "TlsAlertBadCertificate"},
    {ErrorCode::ClientHalt, "ClientHalt"},
    {ErrorCode::ClientRestart, "ClientRestart"},
    {ErrorCode::ProxyNeedCreds, "ProxyNeedCreds"},
    {ErrorCode::TunIfaceCreate, "TunIfaceCreate"},
    {ErrorCode::TunIfaceDisabled, "TunIfaceDisabled"},
    {ErrorCode::EpkiError, "EpkiError"},
    {ErrorCode::EpkiInvalidAlias, "EpkiInvalidAlias"},
    {ErrorCode::RelayError, "RelayError"},
    {ErrorCode::CompressError, "CompressError"},
    {ErrorCode::NtlmMissingCrypto, "NtlmMissingCrypto"},
    {ErrorCode::SessionExpired, "SessionExpired"},
    {ErrorCode::FileAccessDenied, "FileAccessDenied"},
    {ErrorCode::SamlInvalidChallenge, "SamlInvalidChallenge"},
    {ErrorCode::SamlInvalidUrl, "SamlInvalidUrl"},
    {ErrorCode::PingExitTimeout, "PingExitTimeout"},
    {ErrorCode::DnsFixFailed, "DnsFixFailed"},
    {ErrorCode::PostureRejected, "PostureRejected"},
    {ErrorCode::ApplicationFailure, "ApplicationFailure"},
    {ErrorCode::ProfileCorrupted, "ProfileCorrupted"},
    {ErrorCode::IoError, "IoError"},
    {ErrorCode::LegacyConfigMigrationFailure, "LegacyConfigMigrationFailure"},
    {ErrorCode::SamlCallbackFailed, "SamlCallbackFailed"},
    {ErrorCode::CreDisabled, "CreDisabled"},
}};

// Built at compile time from kErrorCodes, so it keeps the same ascending order. Both arrays are
// sized 82, so adding a code means raising both counts and inserting the entry at its sorted
// place.
constexpr std::array<ErrorCode, 82> kAllErrorCodes = [] {
  std::array<ErrorCode, 82> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kErrorCodes[i].value;
  return out;
}();

// lower_bound returns the first entry whose value is not less than the one sought. Example:
// 0x1000000D stops at UnsupportedFlag (0x1000000F); the exact-match check below then rejects it
// and returns null.
template <class E, std::size_t N>
const Entry<E>* find(const std::array<Entry<E>, N>& table, std::int32_t value) {
  auto it = std::lower_bound(table.begin(), table.end(), value, [](const Entry<E>& e, std::int32_t v) {
    // Values are compared as signed int32. A negative wire value such as -1 therefore stops at
    // Unknown (0) and is rejected as a mismatch.
    return static_cast<std::int32_t>(e.value) < v;
  });
  // The end() case covers values above the last entry, such as 0x40000006 past CreDisabled.
  if (it == table.end() || static_cast<std::int32_t>(it->value) != value) return nullptr;
  return &*it;
}

}  // namespace

// The text is the same for every value; the rejected number stays available in the error's value
// field.
std::string to_string(const EnumDecodeError&) { return "invalid enumeration value"; }
std::ostream& operator<<(std::ostream& os, const EnumDecodeError& e) { return os << to_string(e); }

std::expected<ConnectionState, EnumDecodeError> connection_state_from_wire(std::int32_t value) {
  if (const auto* e = find(kConnectionStates, value)) return e->value;
  return std::unexpected(EnumDecodeError{value});
}

std::expected<ErrorCode, EnumDecodeError> error_code_from_wire(std::int32_t value) {
  if (const auto* e = find(kErrorCodes, value)) return e->value;
  return std::unexpected(EnumDecodeError{value});
}

std::string_view name(ConnectionState s) {
  // An enumerator made by casting an unlisted number, such as 4, finds no entry and is named "?".
  const auto* e = find(kConnectionStates, to_wire(s));
  return e ? e->name : std::string_view("?");
}

std::string_view name(ErrorCode c) {
  const auto* e = find(kErrorCodes, to_wire(c));
  return e ? e->name : std::string_view("?");
}

std::string to_string(ConnectionState s) { return std::string(name(s)); }
std::string to_string(ErrorCode c) { return std::string(name(c)); }

// Takes the raw int32 held in a message, since a decoded message may carry any value, including
// ones the enumeration lacks.
std::string debug_connection_state(std::int32_t wire_value) {
  if (const auto* e = find(kConnectionStates, wire_value)) return std::string(e->name);
  return std::to_string(wire_value);
}

std::string debug_error_code(std::int32_t wire_value) {
  if (const auto* e = find(kErrorCodes, wire_value)) return std::string(e->name);
  return std::to_string(wire_value);
}

// The span views a static array, so it stays valid for the lifetime of the program.
std::span<const ErrorCode> all_error_codes() { return kAllErrorCodes; }

}  // namespace zorv_pellux_client_daemon_contract
