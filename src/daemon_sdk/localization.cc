/*
 * Maps each int32 daemon error code to a message template through two constant tables.
 * kCodeTemplates pairs a code with an index into kTemplates, and each kTemplates entry holds a
 * catalogue key and an English fallback text. message_template_for_code finds the entry, and
 * get_message_template_for_code_with asks a lookup function for that key's translation, falling
 * back to English with a warn line. get_message_template_for_code binds that lookup to the
 * process-wide locale instance. Static asserts pin both table sizes.
 */
#include "daemon_sdk/localization.h"

#include <cstddef>

#include "common/locale.h"
#include "common/log/log.h"
#include "daemon_contract/enums.h"

namespace zorv_pellux_client_daemon_sdk::localization {
namespace {

using zorv_pellux_client_daemon_contract::ErrorCode;

// Target of the warn line logged when a key has no usable catalogue text.
constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::localization";

// Position in this array is the index that kCodeTemplates stores, so inserting or removing an
// entry shifts every later index and must be mirrored there. Entry 0 is the unknown-error text
// that any unlisted code receives. Brace names such as {path} or {limit} are left in place here
// and filled later by error::format_error_message from the reply's details.
constexpr MessageTemplate kTemplates[] = {
    {"MSG_UNKNOWN_ERROR",
     "Unknown error occurred. Try again."},
    {"MSG_PROFILE_ALREADY_CONNECTED",
     "Already connected to profile"},
    {"MSG_PROFILE_NOT_FOUND",
     "Profile not found"},
    {"MSG_PROFILE_NOT_CONNECTED",
     "Profile is not connected"},
    {"MSG_PROFILE_ALREADY_EXISTS",
     "The display name is already taken by another profile."},
    {"MSG_INVALID_OVPN_CONFIG",
     "Invalid configuration file. Contact your IT administrator."},
    {"MSG_PERMISSION_DENIED",
     "Permission denied: admin privileges required"},
    {"MSG_PROFILE_IN_USE",
     "{profile_name} is currently connected. Disconnect to delete."},
    {"MSG_INVALID_PREFERENCE_KEY",
     "Preference key is invalid"},
    {"MSG_INVALID_PREFERENCE_VALUE",
     "Preference value is invalid"},
    {"MSG_CONFIG_SIZE_EXCEEDED",
     "The configuration file size ({size} bytes) exceeds the maximum allowed size ({limit} bytes). Contact your IT administrator."},
    {"MSG_LINE_SIZE_EXCEEDED",
     "{line} exceeded the max line size limit of {limit} bytes"},
    {"MSG_MISSING_REMOTE_LINE",
     "Could not find valid 'remote' line in the configuration file. Contact your IT administrator."},
    {"MSG_UNSUPPORTED_FLAG",
     "The line \"{flag}\" in the configuration file contains directives that are not supported. Remove it from the configuration file."},
    {"MSG_INVALID_FLAG_FORMAT",
     "The line \"{line}\" in the configuration file is formatted incorrectly. Make sure you are using the flag correctly."},
    {"MSG_PULL_FILTER_ECHO_NOT_ALLOWED",
     "Pull filter cannot be used with echo in the configuration file."},
    {"MSG_FILE_PATH_EMPTY",
     "File path cannot be empty"},
    {"MSG_FILE_NOT_FOUND",
     "Could not find file '{path}'."},
    {"MSG_FILE_SECURITY_VIOLATION",
     "File security could not be validated."},
    {"MSG_CERT_KEY_MISMATCH",
     "If you choose to use mutual authentication, cert and key must both be specified."},
    {"MSG_CERT_KEY_CRYPTOAPICERT_CONFLICT",
     "cert/key cannot be used when cryptoapicert is also specified in the configuration file. Contact your IT administrator."},
    {"MSG_NO_AUTH_METHOD",
     "The configuration file is missing authentication settings. Contact your IT administrator."},
    {"MSG_ROUTE_CONFLICT",
     "Cannot connect because network routes conflict with another profile. Disconnect from '{conflicting_profile}' to connect to this profile."},
    {"MSG_AUTH_FAILED",
     "The provided credentials are incorrect. Check your login details and try again."},
    {"MSG_AUTH_TIMEOUT",
     "The connection session has timed out. Close any previously opened browser login windows and try again."},
    {"MSG_SAML_CALLBACK_PORT_UNAVAILABLE",
     "The authentication flow could not be initiated. A required network resource is unavailable. Please restart your computer and try again, or contact your IT administrator."},
    {"MSG_MISSING_CREDENTIALS",
     "Credentials are required for this connection"},
    {"MSG_SAML_ASSERTION_TOO_LARGE",
     "The authentication credentials exceed the maximum supported size. Contact your IT administrator."},
    {"MSG_MAX_CONNECTIONS_REACHED",
     "The maximum number of connected profiles is {max_connections}. Disconnect from a profile to connect to this one."},
    {"MSG_CONNECTION_IN_PROGRESS",
     "Cannot connect while '{connecting_profile}' connection is being established. Wait for the connection to complete, then try again."},
    {"MSG_VALIDATION_ERROR",
     "Input validation failed"},
    {"MSG_CONNECT_RETRY_MAX_EXCEEDED",
     "Connection failed after reaching the maximum number of reconnection attempts"},
    {"MSG_SESSION_TIMEOUT",
     "The maximum connection duration has been reached. Please reconnect."},
    {"MSG_WIN_CERT_STORE_PRIVATE_KEY_ACCESS_DENIED",
     "The current user is not authorized to use the private key associated with the certificate specified in the configuration file in the local machine certificate store to establish VPN connections. Please explicitly attach read permission to the private key for the current user."},
    {"MSG_WIN_CERT_STORE_CERT_NOT_FOUND",
     "The certificate specified in the configuration file cannot be found in the local machine certificate store. Please check the thumbprint or subject of the certificate."},
    {"MSG_WIN_CERT_STORE_UNSUPPORTED_SELECTOR",
     "The certificate select type in the configuration file is not supported. Only SUBJ: and THUMB: are supported. Contact your IT administrator."},
    {"MSG_SERVER_IP_VALIDATION_FAILED",
     "The VPN connection is being terminated due to a discrepancy between the IP address of the connected server and the expected VPN server IP. Please contact your network administrator for assistance in resolving this issue."},
    {"MSG_CONNECTION_TIMEOUT",
     "The connection timed out. Check your network connection and VPN endpoint address."},
    {"MSG_INACTIVE_TIMEOUT",
     "The connection has been timed out for inactivity. Please reconnect."},
    {"MSG_TRANSPORT_ERROR",
     "A network error interrupted the VPN connection. Check your network connection and try again."},
    {"MSG_PROXY_ERROR",
     "The connection failed due to a proxy error. Check your proxy settings."},
    {"MSG_TLS_HANDSHAKE_ERROR",
     "Connection failed because of a TLS handshake error. Contact your IT administrator."},
    {"MSG_CLIENT_SETUP",
     "The VPN client encountered an internal setup error. Try again or contact your IT administrator."},
    {"MSG_TUN_ERROR",
     "The VPN tunnel encountered an error. Try reconnecting or contact your IT administrator."},
    {"MSG_CLIENT_HALT",
     "The server terminated the connection."},
    {"MSG_CLIENT_RESTART",
     "The server requested a connection restart."},
    {"MSG_EPKI_ERROR",
     "External certificate or key error. Contact your IT administrator."},
    {"MSG_NTLM_MISSING_CRYPTO",
     "NTLM authentication is not supported. Contact your IT administrator."},
    {"MSG_SESSION_EXPIRED",
     "The VPN session has expired. Please reconnect."},
    {"MSG_FILE_ACCESS_DENIED",
     "Access to the path '{path}' is denied."},
    {"MSG_PING_EXIT_TIMEOUT",
     "The VPN server stopped responding. The connection has been closed."},
    {"MSG_DNS_FIX_FAILED",
     "We detected that DNS queries are not going through the DNS servers configured for VPN. Please re-connect to restore to proper network settings."},
    {"MSG_PROFILE_CORRUPTED",
     "Profile data is corrupted. Please reach out to your IT administrator to remediate the issue."},
    {"MSG_IO_ERROR",
     "There was an error with your profile. Check file permissions, disk space, or try restarting the application"},
    {"MSG_LEGACY_CONFIG_MIGRATION_FAILURE",
     "Failed to migrate legacy configuration. Please reach out to your IT administrator to remediate the issue."},
    {"MSG_SAML_CALLBACK_FAILED",
     "SAML authentication callback failed"},
    {"MSG_CRE_DISABLED",
     "The Ovra Client VPN software on your device has detected an anomaly and has disabled a feature that enforces your device's network routes. Please reach out to your IT administrator to remediate the issue."},
};

// One row of the code table; index selects a kTemplates entry. Several codes share one index: the
// seven codes from Unknown to ApplicationFailure all use entry 0, TransportError and RelayError
// both use 39, and the TLS codes from CertVerifyFail on all use 41.
struct CodeTemplate {
  ErrorCode code;
  std::size_t index;
};

// Every code of the enumeration, with the index of its template.
constexpr CodeTemplate kCodeTemplates[] = {
    {ErrorCode::Unknown, 0},
    {ErrorCode::ClientError, 0},
    {ErrorCode::LegacyConfigCorrupted, 0},
    {ErrorCode::SamlInvalidChallenge, 0},
    {ErrorCode::SamlInvalidUrl, 0},
    {ErrorCode::PostureRejected, 0},
    {ErrorCode::ApplicationFailure, 0},
    {ErrorCode::ProfileAlreadyConnected, 1},
    {ErrorCode::ProfileNotFound, 2},
    {ErrorCode::ProfileNotConnected, 3},
    {ErrorCode::ProfileAlreadyExists, 4},
    {ErrorCode::InvalidOvpnConfig, 5},
    {ErrorCode::PermissionDenied, 6},
    {ErrorCode::ProfileInUse, 7},
    {ErrorCode::InvalidPreferenceKey, 8},
    {ErrorCode::InvalidPreferenceValue, 9},
    {ErrorCode::ConfigSizeExceeded, 10},
    {ErrorCode::LineSizeExceeded, 11},
    {ErrorCode::MissingRemoteLine, 12},
    {ErrorCode::UnsupportedFlag, 13},
    {ErrorCode::InvalidFlagFormat, 14},
    {ErrorCode::PullFilterEchoNotAllowed, 15},
    {ErrorCode::FilePathEmpty, 16},
    {ErrorCode::FileNotFound, 17},
    {ErrorCode::FileSecurityViolation, 18},
    {ErrorCode::CertKeyMismatch, 19},
    {ErrorCode::CertKeyCryptoapicertConflict, 20},
    {ErrorCode::NoAuthMethod, 21},
    {ErrorCode::RouteConflict, 22},
    {ErrorCode::AuthFailed, 23},
    {ErrorCode::AuthTimeout, 24},
    {ErrorCode::SamlCallbackPortUnavailable, 25},
    {ErrorCode::MissingCredentials, 26},
    {ErrorCode::SamlAssertionTooLarge, 27},
    {ErrorCode::MaxConnectionsReached, 28},
    {ErrorCode::ConnectionInProgress, 29},
    {ErrorCode::ValidationError, 30},
    {ErrorCode::ConnectRetryMaxExceeded, 31},
    {ErrorCode::SessionTimeout, 32},
    {ErrorCode::WinCertStorePrivateKeyAccessDenied, 33},
    {ErrorCode::WinCertStoreCertNotFound, 34},
    {ErrorCode::WinCertStoreUnsupportedSelector, 35},
    {ErrorCode::ServerIpValidationFailed, 36},
    {ErrorCode::ConnectionTimeout, 37},
    {ErrorCode::InactiveTimeout, 38},
    {ErrorCode::TransportError, 39},
    {ErrorCode::RelayError, 39},
    {ErrorCode::ProxyError, 40},
    {ErrorCode::ProxyNeedCreds, 40},
    {ErrorCode::CertVerifyFail, 41},
    {ErrorCode::TlsVersionMin, 41},
    {ErrorCode::TlsAlertProtocolVersion, 41},
    {ErrorCode::TlsAlertUnknownCa, 41},
    {ErrorCode::TlsAlertMisc, 41},
    {ErrorCode::TlsAlertHandshakeFailure, 41},
    {ErrorCode::TlsAlertUnsupportedCertificate, 41},
    {ErrorCode::TlsSigalgDisallowedOrUnsupported, 41},
    {ErrorCode::TlsAlertCertificateRequired, 41},
    {ErrorCode::TlsAlertCertificateExpired, 41},
    {ErrorCode::TlsAlertCertificateRevoked, 41},
    {ErrorCode::TlsAlertBadCertificate, 41},
    {ErrorCode::ClientSetup, 42},
    {ErrorCode::TunHalt, 43},
    {ErrorCode::TunSetupFailed, 43},
    {ErrorCode::TunError, 43},
    {ErrorCode::TunIfaceCreate, 43},
    {ErrorCode::TunIfaceDisabled, 43},
    {ErrorCode::CompressError, 43},
    {ErrorCode::ClientHalt, 44},
    {ErrorCode::ClientRestart, 45},
    {ErrorCode::EpkiError, 46},
    {ErrorCode::EpkiInvalidAlias, 46},
    {ErrorCode::NtlmMissingCrypto, 47},
    {ErrorCode::SessionExpired, 48},
    {ErrorCode::FileAccessDenied, 49},
    {ErrorCode::PingExitTimeout, 50},
    {ErrorCode::DnsFixFailed, 51},
    {ErrorCode::ProfileCorrupted, 52},
    {ErrorCode::IoError, 53},
    {ErrorCode::LegacyConfigMigrationFailure, 54},
    {ErrorCode::SamlCallbackFailed, 55},
    {ErrorCode::CreDisabled, 56},
};

// These counts catch a row added to or dropped from either table at compile time; each index in
// kCodeTemplates must still stay below 57 and name the intended key.
static_assert(std::size(kTemplates) == 57);
static_assert(std::size(kCodeTemplates) == 82);

// The process-wide catalogue, loaded for the environment's locale by the
// first lookup unless the GUI chose one before.
std::string_view process_catalogue_lookup(std::string_view key) {
  return zorv_pellux_common::locale::instance().get(key);
}

}  // namespace

// The span views static storage, so it stays valid for the whole process.
std::span<const MessageTemplate> message_templates() { return kTemplates; }

// A linear scan over the 82 rows, comparing each enumerator's wire value with the int32 received;
// the first match wins. The result refers to static storage.
const MessageTemplate& message_template_for_code(std::int32_t code) {
  for (const auto& entry : kCodeTemplates) {
    if (static_cast<std::int32_t>(entry.code) == code) return kTemplates[entry.index];
  }
  // Reached for any code not in the table, e.g. 0x1000004D or -1, which then read "Unknown error
  // occurred. Try again.".
  return kTemplates[0];
}

std::string_view get_message_template_for_code_with(std::int32_t code, const CatalogueLookup& lookup) {
  const MessageTemplate& entry = message_template_for_code(code);
  // The returned view points into storage owned by the lookup, which the CatalogueLookup contract
  // requires to outlive the process's use of it.
  std::string_view text = lookup(entry.key);
  // A missing key comes back as the key itself, and an empty string counts as missing too; e.g. if
  // lookup("MSG_PROFILE_NOT_FOUND") returns "MSG_PROFILE_NOT_FOUND", the English "Profile not
  // found" is used instead.
  if (!text.empty() && text != entry.key) return text;
  // Logs both the numeric code and the key, since many codes share a key and the key alone would
  // not say which code was asked for.
  zorv_pellux_common::logging::warn(kTarget,
                                    "Locale key missing or empty in JSON, using hardcoded English fallback",
                                    zorv_pellux_common::logging::field("code", code),
                                    zorv_pellux_common::logging::field("key", entry.key));
  // A string literal, so the returned view never dangles.
  return entry.english;
}

std::string_view get_message_template_for_code(std::int32_t code) {
  // The plain function converts to the CatalogueLookup std::function, so tests can call the _with
  // form with their own lookup and leave the process-wide catalogue untouched.
  return get_message_template_for_code_with(code, process_catalogue_lookup);
}

}  // namespace zorv_pellux_client_daemon_sdk::localization
