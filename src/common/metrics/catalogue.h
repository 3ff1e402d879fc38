// The catalogue of metric and analytics events: every event a process may put
// into the metrics store, with its name, fixed numeric id, aggregation kind,
// destination table family and the fields it carries.
//
// Code that wants to count or report something builds the event with its
// data through the factory of the same name and hands it to metrics::record:
//
//   metrics::record(MetricEvent::CollectPostureLatency(PostureProviderName::Jamf, 37.0));
//
// Events that carry no data can also be looked up by their catalogue name
// (MetricEvent::from_name). The catalogue is one constant table fixed at build
// time; every look-up here is a table read that allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/metrics/dimensions.h"

namespace zorv_pellux_common::metrics {

// How the recorder stores repeated occurrences of an event.
enum class MetricAggregation : std::uint8_t {
  Counter,           // value 1.0, summed per event and dimension key
  Stats,             // a measurement: summed, smallest and largest kept
  GroupedAnalytics,  // one analytics row per event and group key
  RawAnalytics,      // one analytics row per occurrence
};

// The table family an event goes to: the aggregated metric table, or the two
// analytics tables.
enum class MetricDestination : std::uint8_t { LumetraMetrics, LumetraLogs };

// "Counter", "Stats", ...; "LumetraMetrics", "LumetraLogs".
std::string debug_string(MetricAggregation aggregation);
std::string debug_string(MetricDestination destination);

// One value per catalogue event, in catalogue order.
enum class EventId : std::uint8_t {
  ConnectionInitTime,  // "CONNECTION_INITIALIZATION_TIME_MS"
  ConnectionStopTime,  // "CONNECTION_STOP_TIME_MS"
  TunnelProvisioningTime,  // "TUNNEL_PROVISIONING_TIME_MS"
  ConnectionDuration,  // "connection_duration"
  CrmRouteChangeDetected,  // "CRM_ROUTE_CHANGE_DETECTED"
  CrmEnabled,  // "CRM_ENABLED"
  CrmNonCompliantRoutesDetected,  // "CRM_NON_COMPLIANT_ROUTES_DETECTED"
  CrmMissedVpnRoutesDetected,  // "CRM_MISSED_VPN_ROUTES_DETECTED"
  CrmScanTime,  // "CRM_SCAN_ROUTING_TABLE_SCAN_TIME_MS"
  CrmConnectedEventProcessingTime,  // "CRM_CONNECTED_EVENT_PROCESSING_TIME_MS"
  CrmFatalError,  // "CRM_FATAL_ERROR"
  CrmNonFatalError,  // "CRM_NON_FATAL_ERROR"
  CrmRoutingTableSnapshotFailed,  // "CRM_ROUTING_TABLE_SNAPSHOT_FAILED"
  CrmProcessMessageUnhandledError,  // "CRM_PROCESS_MESSAGE_UNHANDLED_ERROR"
  CrmEventDispatcherExtraordinaryScan,  // "CRM_EVENT_DISPATCHER_EXTRAORDINARY_SCAN"
  CrmEventDispatcherOverflow,  // "CRM_EVENT_DISPATCHER_OVERFLOW"
  CrmInitErrorsMissingRequiredParameter,  // "CRM_INIT_ERRORS_MISSING_REQUIRED_PARAMETER"
  CrmInitErrorsOvpnMessageParsingError,  // "CRM_INIT_ERRORS_OVPN_MESSAGE_PARSING_ERROR"
  CrmScanErrorsScanFailedToReadRoutingTable,  // "CRM_SCAN_ERRORS_SCAN_FAILED_TO_READ_ROUTING_TABLE"
  CrmScanErrorsScanFailedToFixConflictingRoute,  // "CRM_SCAN_ERRORS_SCAN_FAILED_TO_FIX_CONFLICTING_ROUTE"
  CrmScanErrorsScanFailedToFixMissingVpnRoute,  // "CRM_SCAN_ERRORS_SCAN_FAILED_TO_FIX_MISSING_VPN_ROUTE"
  CrmValidateErrorsStartRouteMonitoringFailed,  // "CRM_VALIDATE_ERRORS_START_ROUTE_MONITORING_FAILED"
  CrmValidateErrorsValidateFailedToFixConflictingRoute,  // "CRM_VALIDATE_ERRORS_VALIDATE_FAILED_TO_FIX_CONFLICTING_ROUTE"
  CrmRestoreRoutesFailed,  // "CRM_RESTORE_ROUTES_FAILED"
  CrmRestoreRoutesSkipped,  // "CRM_RESTORE_ROUTES_SKIPPED"
  CrmRouteTableError,  // "crm_route_table_error"
  CrmFailureLog,  // "crm_failure"
  CrmFatalNoInterfaceError,  // "CRM_FATAL_NO_INTERFACE_ERROR"
  CrmFatalNexthopHasInvalidGatewayError,  // "CRM_FATAL_NEXTHOP_HAS_INVALID_GATEWAY_ERROR"
  CrmNonCompliantRoutesScanCountCrmEnabled,  // "CRM_NON_COMPLIANT_ROUTES_SCAN_COUNT_CRM_ENABLED"
  CrmNonCompliantRouteListenerCrmEnabled,  // "CRM_NON_COMPLIANT_ROUTE_LISTENER_CRM_ENABLED"
  CrmScanBackupCountCrmEnabled,  // "CRM_SCAN_BACKUP_COUNT_CRM_ENABLED"
  CrmBlockedVpnRoutes,  // "CRM_BLOCKED_VPN_ROUTES"
  CrmRestoreRoutesSkippedCount,  // "CRM_RESTORE_ROUTES_SKIPPED_COUNT"
  RoutesInstalled,  // "ROUTES_INSTALLED"
  RoutesInstallError,  // "ROUTES_INSTALL_ERROR"
  RouteInstallErrorLog,  // "route_install_error"
  RoutesSkipped,  // "ROUTES_SKIPPED"
  RoutesAlreadyExist,  // "ROUTES_ALREADY_EXIST"
  ConnectionCount,  // "CONNECTION_COUNT"
  ConnectionAttemptCount,  // "CONNECTION_ATTEMPT_COUNT"
  ConnectionAttemptByFrontend,  // "CONNECTION_ATTEMPT_BY_FRONTEND"
  AppOpen,  // "APP_OPEN"
  AppOpenLog,  // "app_open"
  ClickAppConnect,  // "click_app_connect"
  ClickAppDisconnect,  // "click_app_disconnect"
  ClickTrayIcon,  // "click_tray_icon"
  ClickTrayOpen,  // "click_tray_open"
  ClickTrayConnect,  // "click_tray_connect"
  ClickTrayDisconnect,  // "click_tray_disconnect"
  ClickTrayQuit,  // "click_tray_quit"
  ClickSettingsPreferences,  // "click_settings_preferences"
  ClickSettingsStatistics,  // "click_settings_statistics"
  ClickSettingsProfiles,  // "click_settings_profiles"
  ClickSettingsDiagnosticLogs,  // "click_settings_diagnostic_logs"
  ClickOtherActions,  // "click_other_actions"
  ClickSendDiagnosticLogs,  // "click_send_diagnostic_logs"
  ClickMenuReleaseNotes,  // "click_menu_release_notes"
  ClickMenuTroubleshooting,  // "click_menu_troubleshooting"
  UntrustedStoreRowsDiscarded,  // "UNTRUSTED_STORE_ROWS_DISCARDED"
  DaemonStart,  // "DAEMON_START"
  DaemonStartLog,  // "daemon_start"
  DeviceInfo,  // "device_info"
  ConnectionAttempt,  // "connection_attempt"
  ConnectionStarting,  // "connection_starting"
  CrmNonCompliantRoutesDetectedLog,  // "crm_non_compliant_routes_detected"
  CrmMissedVpnRoutesDetectedLog,  // "crm_missed_vpn_routes_detected"
  CrmBlockedVpnRouteLog,  // "crm_blocked_vpn_route"
  ProfileCreateError,  // "PROFILE_CREATE_ERROR"
  ProfileCreateFailure,  // "PROFILE_CREATE_FAILURE"
  ProfileDeleteError,  // "PROFILE_DELETE_ERROR"
  ProfileDeleteFailure,  // "PROFILE_DELETE_FAILURE"
  ProfileOpFailureLog,  // "profile_op_failure"
  MigrationSuccess,  // "MIGRATION_SUCCESS"
  MigrationSkipped,  // "MIGRATION_SKIPPED"
  MigrationPartialSuccess,  // "MIGRATION_PARTIAL_SUCCESS"
  MigrationProfilesPartialLog,  // "migration_profiles_partial"
  MigrationDirectivesStrippedLog,  // "migration_directives_stripped"
  MigrationFailure,  // "MIGRATION_FAILURE"
  MigrationFailureCategoryEvent,  // "MIGRATION_FAILURE_CATEGORY"
  MigrationFailureCategoryLog,  // "migration_failure_category"
  InvalidBannerMessageFailure,  // "INVALID_BANNER_MESSAGE_FAILURE"
  BannerMessageReceivedInvalidEchoFormat,  // "banner_message_received_invalid_echo_format"
  BannerMessageReceivedChecksumFailed,  // "banner_message_received_checksum_failed"
  BannerMessageEmptyMessage,  // "banner_message_empty_message"
  SamlInvalidChallengeFailure,  // "SAML_INVALID_CHALLENGE_FAILURE"
  SamlInvalidUrlFailure,  // "SAML_INVALID_URL_FAILURE"
  SamlAssertionTooLongFailure,  // "SAML_ASSERTION_TOO_LONG_FAILURE"
  SamlClientTimeoutError,  // "SAML_CLIENT_TIMEOUT_ERROR"
  SamlPortInUseFailure,  // "SAML_PORT_IN_USE_FAILURE"
  SamlUnableStartBrowserFailure,  // "SAML_UNABLE_START_BROWSER_FAILURE"
  SamlReadAssertionFailure,  // "SAML_READ_ASSERTION_FAILURE"
  SamlUncategorizedError,  // "SAML_UNCATEGORIZED_ERROR"
  SamlLoginStartTimeout,  // "SAML_LOGIN_START_TIMEOUT"
  ConfigParserDivergenceFailure,  // "CONFIG_PARSER_DIVERGENCE_FAILURE"
  ConfigParserDivergenceLog,  // "config_parser_divergence"
  ConfigDoubleDashStripped,  // "CONFIG_DOUBLE_DASH_STRIPPED"
  ConfigInlineTagNormalized,  // "CONFIG_INLINE_TAG_NORMALIZED"
  SqlitePageUsagePercentage,  // "SQLITE_PAGE_USAGE_PERCENTAGE"
  LogDiskUsage,  // "LOG_DISK_USAGE"
  DiagnosticLogSendError,  // "DIAGNOSTIC_LOG_SEND_ERROR"
  DiagnosticLogSendErrorLog,  // "diagnostic_log_send_error"
  ConnectFailure,  // "CONNECT_FAILURE"
  ConnectError,  // "CONNECT_ERROR"
  DisconnectFailure,  // "DISCONNECT_FAILURE"
  DisconnectError,  // "DISCONNECT_ERROR"
  DisconnectAllError,  // "DISCONNECT_ALL_ERROR"
  DisconnectAllFailure,  // "DISCONNECT_ALL_FAILURE"
  SamlFailure,  // "SAML_FAILURE"
  SamlFailureLog,  // "saml_failure"
  TlsHandshakeError,  // "TLS_HANDSHAKE_ERROR"
  TlsHandshakeErrorLog,  // "tls_handshake_error"
  RsaKeyCrtParamsInvalid,  // "RSA_KEY_CRT_PARAMS_INVALID"
  RsaKeyCrtParamsInvalidLog,  // "rsa_key_crt_params_invalid"
  ServerIpTamperedError,  // "SERVER_IP_TAMPERED_ERROR"
  ServerIpTamperedLog,  // "server_ip_tampered"
  DnsWatchdogDriftDetected,  // "DNS_WATCHDOG_DRIFT_DETECTED"
  DnsWatchdogFixError,  // "DNS_WATCHDOG_FIX_ERROR"
  DnsWatchdogFallbackDriftDetected,  // "DNS_WATCHDOG_FALLBACK_DRIFT_DETECTED"
  DnsWatchdogConfigOnlyDrift,  // "DNS_WATCHDOG_CONFIG_ONLY_DRIFT"
  DnsWatchdogDigOnlyDrift,  // "DNS_WATCHDOG_DIG_ONLY_DRIFT"
  DnsScriptRejected,  // "DNS_SCRIPT_REJECTED"
  DnsScriptRejectedLog,  // "dns_script_rejected"
  LocalNetworkCidrChanged,  // "LOCAL_NETWORK_CIDR_CHANGED"
  Ipv6ExcludeReconnect,  // "IPV6_EXCLUDE_RECONNECT"
  Ipv6ExcludeReconnectFailure,  // "IPV6_EXCLUDE_RECONNECT_FAILURE"
  LocalNetworkCidrEmptyError,  // "LOCAL_NETWORK_CIDR_EMPTY_ERROR"
  IpcCallerValidationFailure,  // "IPC_CALLER_VALIDATION_FAILURE"
  IpcCallerValidationTime,  // "IPC_CALLER_VALIDATION_TIME_MS"
  IpcCallTotal,  // "IPC_CALL_TOTAL"
  IpcCallFailure,  // "IPC_CALL_FAILURE"
  IpcCallTime,  // "IPC_CALL_TIME_MS"
  NamedPipeConnectFailure,  // "NAMED_PIPE_CONNECT_FAILURE"
  NamedPipeAcceptFailure,  // "NAMED_PIPE_ACCEPT_FAILURE"
  LocalNetworkBlocked,  // "LOCAL_NETWORK_BLOCKED"
  LanInterfacesInfo,  // "lan_interfaces_info"
  NonLanInterfacesInfo,  // "non_lan_interfaces_info"
  TapInstallFailed,  // "TAP_INSTALL_FAILED"
  TapInstallFailedLog,  // "tap_install_failed"
  TapDriverInstallFailure,  // "TAP_DRIVER_INSTALL_FAILURE"
  TapDriverInstallFailureLog,  // "tap_driver_install_failure"
  TapRenameExhaustedLog,  // "tap_rename_exhausted"
  MultiEndpointMaxConnException,  // "MULTI_ENDPOINT_MAX_CONN_EXCEPTION"
  MultiEndpointConflictingRouteException,  // "MULTI_ENDPOINT_CONFLICTING_ROUTE_EXCEPTION"
  MultiEndpointConcurrentConnCount,  // "MULTI_ENDPOINT_CONCURRENT_CONN_COUNT"
  MultiEndpointConnProfilesCount,  // "MULTI_ENDPOINT_CONN_PROFILES_COUNT"
  Ipv4TransportConnectionCount,  // "IPV4_TRANSPORT_CONNECTION_COUNT"
  Ipv6TransportConnectionCount,  // "IPV6_TRANSPORT_CONNECTION_COUNT"
  Ipv4OnlyPayloadConnectionCount,  // "IPV4_ONLY_PAYLOAD_CONNECTION_COUNT"
  Ipv6OnlyPayloadConnectionCount,  // "IPV6_ONLY_PAYLOAD_CONNECTION_COUNT"
  DualStackPayloadConnectionCount,  // "DUAL_STACK_PAYLOAD_CONNECTION_COUNT"
  Ipv4ServerIpMappedToIpv6,  // "IPV4_SERVER_IP_MAPPED_TO_IPV6"
  LumetraAnalyticsPublishError,  // "LUMETRA_ANALYTICS_PUBLISH_ERROR"
  LumetraAnalyticsPublishErrorByCategory,  // "LUMETRA_ANALYTICS_PUBLISH_ERROR_BY_CATEGORY"
  SorvaneCredentialVendError,  // "SORVANE_CREDENTIAL_VEND_ERROR"
  SorvaneCall,  // "SORVANE_CALL"
  ProfileAdded,  // "profile_added"
  ProfileDeleted,  // "profile_deleted"
  ConnectionSuccess,  // "connection_success"
  ConnectionStartTime,  // "connection_start_time"
  ConnectionEndTime,  // "connection_end_time"
  ConnectionBytesSent,  // "connection_bytes_sent"
  ConnectionBytesReceived,  // "connection_bytes_received"
  AnalyticEventFailedToSend,  // "analytic_event_failed_to_send"
  LqPublishFailureLog,  // "lq_publish_failure"
  MetricsCredentialVendFailureLog,  // "metrics_credential_vend_failure"
  LocalNetworkCidrs,  // "local_network_cidrs"
  ApplicationCrashDetected,  // "APPLICATION_CRASH_DETECTED"
  OvpnThreadCrashDetected,  // "OVPN_THREAD_CRASH_DETECTED"
  ApplicationCrashDetectedGui,  // "APPLICATION_CRASH_DETECTED_GUI"
  ApplicationCrashDetectedGuiJs,  // "APPLICATION_CRASH_DETECTED_GUI_JS"
  ApplicationCrashDetectedCli,  // "APPLICATION_CRASH_DETECTED_CLI"
  ApplicationCrashLog,  // "application_crash"
  OvpnThreadCrashLog,  // "ovpn_thread_crash"
  CrashRecoveryCleanupActed,  // "CRASH_RECOVERY_CLEANUP_ACTED"
  DaemonMemoryUsageLog,  // "daemon_memory_usage"
  ConnectionDroppedDuringOpenVpnCallback,  // "CONNECTION_DROPPED_DURING_OPENVPN_CALLBACK"
  ConnectionDroppedDuringOpenVpnCallbackLog,  // "connection_dropped_during_openvpn_callback"
  IpForwardingAlreadyEnabled,  // "IP_FORWARDING_ALREADY_ENABLED"
  IpForwardingAlreadyEnabledLog,  // "ip_forwarding_already_enabled"
  ConnectionFatalErrorLog,  // "connection_fatal_error"
  ConnectionNonFatalErrorLog,  // "connection_non_fatal_error"
  PostureConfigurationError,  // "POSTURE_CONFIGURATION_ERROR"
  PostureConfigurationErrorLog,  // "posture_configuration_error"
  PostureChallengeError,  // "POSTURE_CHALLENGE_ERROR"
  PostureChallengeErrorLog,  // "posture_challenge_error"
  PostureAgentIpcFailure,  // "POSTURE_AGENT_IPC_FAILURE"
  PostureAgentIpcFailureLog,  // "posture_agent_ipc_failure"
  PostureResponseSendFailure,  // "POSTURE_RESPONSE_SEND_FAILURE"
  PostureResponseSendFailureLog,  // "posture_response_send_failure"
  PostureRefreshFailure,  // "POSTURE_REFRESH_FAILURE"
  PostureRefreshFailureLog,  // "posture_refresh_failure"
  PostureRejectedError,  // "POSTURE_REJECTED_ERROR"
  PostureRejectedErrorLog,  // "posture_rejected_error"
  PostureAttempts,  // "POSTURE_ATTEMPTS"
  PostureRefreshCachedTokenSent,  // "POSTURE_REFRESH_CACHED_TOKEN_SENT"
  PostureRefreshCacheExpired,  // "POSTURE_REFRESH_CACHE_EXPIRED"
  AgentStart,  // "AGENT_START"
  AgentStartupFailure,  // "AGENT_STARTUP_FAILURE"
  AgentAlreadyRunning,  // "AGENT_ALREADY_RUNNING"
  AgentStartupFailureLog,  // "agent_startup_failure"
  CollectPostureLatency,  // "COLLECT_POSTURE_LATENCY_MS"
  PostureCollectionRoundtripMs,  // "POSTURE_COLLECTION_ROUNDTRIP_MS"
  CollectPostureFailure,  // "COLLECT_POSTURE_FAILURE"
  CollectPostureErrorLog,  // "collect_posture_error"
  CollectPostureProviderUnavailable,  // "COLLECT_POSTURE_PROVIDER_UNAVAILABLE_ERROR"
  CollectPostureProviderUnavailableLog,  // "collect_posture_provider_unavailable"
  CollectPosturePermissionDenied,  // "COLLECT_POSTURE_PERMISSION_DENIED_ERROR"
  CollectPosturePermissionDeniedLog,  // "collect_posture_permission_denied"
  PostureAgentSpawnFailure,  // "POSTURE_AGENT_SPAWN_FAILURE"
  PostureAgentSpawnFailureLog,  // "posture_agent_spawn_failure"
  ApplicationCrashDetectedAgent,  // "APPLICATION_CRASH_DETECTED_AGENT"
  AutoUpdateStartFailure,  // "AUTO_UPDATE_START_FAILURE"
  AutoUpdateStartFailureLog,  // "auto_update_start_failure"
  ConnectionTransportError,  // "CONNECTION_TRANSPORT_ERROR"
  ConnectionTransportErrorLog,  // "connection_transport_error"
  AgentCallerValidationFailure,  // "AGENT_CALLER_VALIDATION_FAILURE"
  PosturePeerRejected,  // "POSTURE_PEER_REJECTED"
  PosturePeerRejectedLog,  // "posture_peer_rejected"
};

inline constexpr std::size_t kEventCount = 219;
inline constexpr std::size_t kMaxEventFields = 7;

// One field of an event, in declared order.
struct FieldInfo {
  std::string_view name;           // as in the debug text: "duration_ms"
  std::string_view json_key;       // key in the analytics JSON: "durationMs"
  dimensions::FieldType type;
  std::string_view dimension_key;  // enumeration fields only: "Provider"
};

// One row of the catalogue.
struct CatalogueEntry {
  EventId id;
  std::string_view identifier;  // "AgentStart": also the debug text
  std::string_view name;        // "AGENT_START"
  std::uint32_t metric_id;      // CRC-32 of the name, as a constant
  MetricAggregation aggregation;
  MetricDestination destination;
  std::int8_t value_field;      // the f64 field that gives the value, or -1
  std::uint8_t field_count;
  std::array<FieldInfo, kMaxEventFields> field_array;

  constexpr std::span<const FieldInfo> fields() const { return {field_array.data(), field_count}; }
};

// The whole catalogue, indexed by EventId.
std::span<const CatalogueEntry, kEventCount> catalogue();
const CatalogueEntry& catalogue_entry(EventId id);

using FieldValue = std::variant<double, std::string, dimensions::EnumValue>;

// A dimension: key and value text, both constants of the catalogue.
struct Dimension {
  std::string_view key;
  std::string_view value;
  friend bool operator==(const Dimension&, const Dimension&) = default;
};

// One occurrence of a catalogue event with its data. A plain value: built by
// the recording code, moved into the recorder, dropped after use.
class MetricEvent {
 public:
  // One factory per catalogue event; the arguments are the event's fields in
  // declared order.
  static MetricEvent ConnectionInitTime(double duration_ms);
  static MetricEvent ConnectionStopTime(double duration_ms);
  static MetricEvent TunnelProvisioningTime(double duration_ms);
  static MetricEvent ConnectionDuration(double duration_secs);
  static MetricEvent CrmRouteChangeDetected(AddressFamily address_family);
  static MetricEvent CrmEnabled();
  static MetricEvent CrmNonCompliantRoutesDetected(AddressFamily address_family);
  static MetricEvent CrmMissedVpnRoutesDetected(AddressFamily address_family);
  static MetricEvent CrmScanTime(double duration_ms, AddressFamily address_family);
  static MetricEvent CrmConnectedEventProcessingTime(double duration_ms);
  static MetricEvent CrmFatalError();
  static MetricEvent CrmNonFatalError();
  static MetricEvent CrmRoutingTableSnapshotFailed();
  static MetricEvent CrmProcessMessageUnhandledError();
  static MetricEvent CrmEventDispatcherExtraordinaryScan();
  static MetricEvent CrmEventDispatcherOverflow();
  static MetricEvent CrmInitErrorsMissingRequiredParameter();
  static MetricEvent CrmInitErrorsOvpnMessageParsingError();
  static MetricEvent CrmScanErrorsScanFailedToReadRoutingTable();
  static MetricEvent CrmScanErrorsScanFailedToFixConflictingRoute();
  static MetricEvent CrmScanErrorsScanFailedToFixMissingVpnRoute();
  static MetricEvent CrmValidateErrorsStartRouteMonitoringFailed();
  static MetricEvent CrmValidateErrorsValidateFailedToFixConflictingRoute();
  static MetricEvent CrmRestoreRoutesFailed();
  static MetricEvent CrmRestoreRoutesSkipped();
  static MetricEvent CrmRouteTableError(std::string route_info, std::string error, std::string phase);
  static MetricEvent CrmFailureLog(std::string error_type, std::string detail);
  static MetricEvent CrmFatalNoInterfaceError();
  static MetricEvent CrmFatalNexthopHasInvalidGatewayError();
  static MetricEvent CrmNonCompliantRoutesScanCountCrmEnabled(double count);
  static MetricEvent CrmNonCompliantRouteListenerCrmEnabled(double count);
  static MetricEvent CrmScanBackupCountCrmEnabled(double count);
  static MetricEvent CrmBlockedVpnRoutes(double count, AddressFamily address_family);
  static MetricEvent CrmRestoreRoutesSkippedCount(double count);
  static MetricEvent RoutesInstalled(double count, AddressFamily address_family, dimensions::RouteKind route_kind);
  static MetricEvent RoutesInstallError(double count, AddressFamily address_family, dimensions::RouteKind route_kind);
  static MetricEvent RouteInstallErrorLog(AddressFamily address_family, dimensions::RouteKind route_kind, std::string route, dimensions::RouteInstallErrorReason reason, std::string error_code, std::string endpoint_id, std::string endpoint_region);
  static MetricEvent RoutesSkipped(double count, AddressFamily address_family, dimensions::RouteKind route_kind);
  static MetricEvent RoutesAlreadyExist(double count, AddressFamily address_family, dimensions::RouteKind route_kind);
  static MetricEvent ConnectionCount();
  static MetricEvent ConnectionAttemptCount();
  static MetricEvent ConnectionAttemptByFrontend(dimensions::FrontendType frontend_type);
  static MetricEvent AppOpen();
  static MetricEvent AppOpenLog();
  static MetricEvent ClickAppConnect();
  static MetricEvent ClickAppDisconnect();
  static MetricEvent ClickTrayIcon();
  static MetricEvent ClickTrayOpen();
  static MetricEvent ClickTrayConnect();
  static MetricEvent ClickTrayDisconnect();
  static MetricEvent ClickTrayQuit();
  static MetricEvent ClickSettingsPreferences();
  static MetricEvent ClickSettingsStatistics();
  static MetricEvent ClickSettingsProfiles();
  static MetricEvent ClickSettingsDiagnosticLogs();
  static MetricEvent ClickOtherActions();
  static MetricEvent ClickSendDiagnosticLogs();
  static MetricEvent ClickMenuReleaseNotes();
  static MetricEvent ClickMenuTroubleshooting();
  static MetricEvent UntrustedStoreRowsDiscarded();
  static MetricEvent DaemonStart();
  static MetricEvent DaemonStartLog();
  static MetricEvent DeviceInfo(std::string os_version, std::string device_arch, std::string process_arch, std::string total_ram_mb, std::string cpu_cores, std::string locale, std::string uptime_secs);
  static MetricEvent ConnectionAttempt(dimensions::FrontendType frontend_type, std::string profile_id, std::string auth_type);
  static MetricEvent ConnectionStarting(std::string endpoint_id, std::string endpoint_region, std::string auth_type);
  static MetricEvent CrmNonCompliantRoutesDetectedLog(AddressFamily address_family, std::string route_info, std::string endpoint_id, std::string endpoint_region);
  static MetricEvent CrmMissedVpnRoutesDetectedLog(AddressFamily address_family, std::string route_info, std::string endpoint_id, std::string endpoint_region);
  static MetricEvent CrmBlockedVpnRouteLog(AddressFamily address_family, std::string vpn_route, std::string local_route, std::string endpoint_id, std::string endpoint_region);
  static MetricEvent ProfileCreateError();
  static MetricEvent ProfileCreateFailure();
  static MetricEvent ProfileDeleteError();
  static MetricEvent ProfileDeleteFailure();
  static MetricEvent ProfileOpFailureLog(std::string operation, std::string detail);
  static MetricEvent MigrationSuccess();
  static MetricEvent MigrationSkipped();
  static MetricEvent MigrationPartialSuccess();
  static MetricEvent MigrationProfilesPartialLog(std::string migrated, std::string skipped, std::string total);
  static MetricEvent MigrationDirectivesStrippedLog(std::string directives);
  static MetricEvent MigrationFailure();
  static MetricEvent MigrationFailureCategoryEvent(dimensions::FailureCategory category);
  static MetricEvent MigrationFailureCategoryLog(std::string category, std::string detail);
  static MetricEvent InvalidBannerMessageFailure();
  static MetricEvent BannerMessageReceivedInvalidEchoFormat();
  static MetricEvent BannerMessageReceivedChecksumFailed();
  static MetricEvent BannerMessageEmptyMessage();
  static MetricEvent SamlInvalidChallengeFailure();
  static MetricEvent SamlInvalidUrlFailure();
  static MetricEvent SamlAssertionTooLongFailure();
  static MetricEvent SamlClientTimeoutError();
  static MetricEvent SamlPortInUseFailure();
  static MetricEvent SamlUnableStartBrowserFailure();
  static MetricEvent SamlReadAssertionFailure();
  static MetricEvent SamlUncategorizedError();
  static MetricEvent SamlLoginStartTimeout();
  static MetricEvent ConfigParserDivergenceFailure();
  static MetricEvent ConfigParserDivergenceLog(std::string details);
  static MetricEvent ConfigDoubleDashStripped();
  static MetricEvent ConfigInlineTagNormalized();
  static MetricEvent SqlitePageUsagePercentage(double usage_percent);
  static MetricEvent LogDiskUsage(double usage_bytes);
  static MetricEvent DiagnosticLogSendError();
  static MetricEvent DiagnosticLogSendErrorLog(std::string detail);
  static MetricEvent ConnectFailure();
  static MetricEvent ConnectError();
  static MetricEvent DisconnectFailure();
  static MetricEvent DisconnectError();
  static MetricEvent DisconnectAllError();
  static MetricEvent DisconnectAllFailure();
  static MetricEvent SamlFailure();
  static MetricEvent SamlFailureLog(std::string error_detail);
  static MetricEvent TlsHandshakeError();
  static MetricEvent TlsHandshakeErrorLog(std::string tls_error_code, std::string endpoint_id, std::string endpoint_region, std::string auth_type);
  static MetricEvent RsaKeyCrtParamsInvalid();
  static MetricEvent RsaKeyCrtParamsInvalidLog(std::string endpoint_id, std::string endpoint_region, std::string auth_type);
  static MetricEvent ServerIpTamperedError();
  static MetricEvent ServerIpTamperedLog(std::string endpoint_id, std::string endpoint_region, std::string auth_type, std::string error_detail);
  static MetricEvent DnsWatchdogDriftDetected();
  static MetricEvent DnsWatchdogFixError();
  static MetricEvent DnsWatchdogFallbackDriftDetected();
  static MetricEvent DnsWatchdogConfigOnlyDrift();
  static MetricEvent DnsWatchdogDigOnlyDrift();
  static MetricEvent DnsScriptRejected();
  static MetricEvent DnsScriptRejectedLog(dimensions::DnsScriptRejectionReason reason, dimensions::DnsScriptRejectionTarget target, dimensions::DnsScriptName script);
  static MetricEvent LocalNetworkCidrChanged();
  static MetricEvent Ipv6ExcludeReconnect();
  static MetricEvent Ipv6ExcludeReconnectFailure();
  static MetricEvent LocalNetworkCidrEmptyError();
  static MetricEvent IpcCallerValidationFailure();
  static MetricEvent IpcCallerValidationTime(double duration_ms);
  static MetricEvent IpcCallTotal(dimensions::ApiName api, dimensions::CallKind call_kind);
  static MetricEvent IpcCallFailure(dimensions::ApiName api, dimensions::CallKind call_kind);
  static MetricEvent IpcCallTime(double duration_ms, dimensions::ApiName api, dimensions::CallKind call_kind);
  static MetricEvent NamedPipeConnectFailure();
  static MetricEvent NamedPipeAcceptFailure();
  static MetricEvent LocalNetworkBlocked();
  static MetricEvent LanInterfacesInfo(std::string interfaces);
  static MetricEvent NonLanInterfacesInfo(std::string interfaces);
  static MetricEvent TapInstallFailed(double failed);
  static MetricEvent TapInstallFailedLog(std::string detail);
  static MetricEvent TapDriverInstallFailure(double failed);
  static MetricEvent TapDriverInstallFailureLog(std::string detail);
  static MetricEvent TapRenameExhaustedLog(std::string from_name, std::string start_number, std::string adapter_state);
  static MetricEvent MultiEndpointMaxConnException();
  static MetricEvent MultiEndpointConflictingRouteException();
  static MetricEvent MultiEndpointConcurrentConnCount(double count);
  static MetricEvent MultiEndpointConnProfilesCount(double count);
  static MetricEvent Ipv4TransportConnectionCount();
  static MetricEvent Ipv6TransportConnectionCount();
  static MetricEvent Ipv4OnlyPayloadConnectionCount();
  static MetricEvent Ipv6OnlyPayloadConnectionCount();
  static MetricEvent DualStackPayloadConnectionCount();
  static MetricEvent Ipv4ServerIpMappedToIpv6();
  static MetricEvent LumetraAnalyticsPublishError(double failed);
  static MetricEvent LumetraAnalyticsPublishErrorByCategory(dimensions::LqPublishErrorCategory category);
  static MetricEvent SorvaneCredentialVendError();
  static MetricEvent SorvaneCall(dimensions::SorvaneOperation operation);
  static MetricEvent ProfileAdded(std::string profile_id, std::string auth_type, std::string config_version);
  static MetricEvent ProfileDeleted(std::string profile_id);
  static MetricEvent ConnectionSuccess(std::string endpoint_id, std::string endpoint_region, std::string auth_type);
  static MetricEvent ConnectionStartTime(std::string endpoint_id, std::string endpoint_region);
  static MetricEvent ConnectionEndTime(std::string endpoint_id, std::string endpoint_region);
  static MetricEvent ConnectionBytesSent(std::string bytes_sent);
  static MetricEvent ConnectionBytesReceived(std::string bytes_received);
  static MetricEvent AnalyticEventFailedToSend(std::string event_name, std::string error);
  static MetricEvent LqPublishFailureLog(dimensions::LqPublishErrorCategory category, dimensions::LqPublishOperation operation, std::string error_code, std::string http_status, std::string has_request_id, std::string region);
  static MetricEvent MetricsCredentialVendFailureLog(dimensions::LqPublishErrorCategory category, dimensions::LqPublishOperation operation, std::string error_code, std::string http_status, std::string has_request_id, std::string region);
  static MetricEvent LocalNetworkCidrs(std::string cidrs, std::string included, std::string excluded);
  static MetricEvent ApplicationCrashDetected();
  static MetricEvent OvpnThreadCrashDetected();
  static MetricEvent ApplicationCrashDetectedGui();
  static MetricEvent ApplicationCrashDetectedGuiJs();
  static MetricEvent ApplicationCrashDetectedCli();
  static MetricEvent ApplicationCrashLog(std::string process, std::string message);
  static MetricEvent OvpnThreadCrashLog(std::string endpoint_id, std::string endpoint_region, std::string auth_type, std::string message);
  static MetricEvent CrashRecoveryCleanupActed();
  static MetricEvent DaemonMemoryUsageLog(std::string usage_bytes, std::string delta_bytes, std::string interval_secs);
  static MetricEvent ConnectionDroppedDuringOpenVpnCallback();
  static MetricEvent ConnectionDroppedDuringOpenVpnCallbackLog(std::string message_type);
  static MetricEvent IpForwardingAlreadyEnabled(AddressFamily address_family);
  static MetricEvent IpForwardingAlreadyEnabledLog(AddressFamily address_family);
  static MetricEvent ConnectionFatalErrorLog(std::string error_domain, std::string error_detail, std::string endpoint_id, std::string endpoint_region, std::string auth_type, std::string connection_stage, std::string error_category);
  static MetricEvent ConnectionNonFatalErrorLog(std::string error_domain, std::string error_detail, std::string endpoint_id, std::string endpoint_region, std::string auth_type, std::string stop_requested, std::string error_category);
  static MetricEvent PostureConfigurationError();
  static MetricEvent PostureConfigurationErrorLog(std::string reason);
  static MetricEvent PostureChallengeError();
  static MetricEvent PostureChallengeErrorLog(std::string reason);
  static MetricEvent PostureAgentIpcFailure();
  static MetricEvent PostureAgentIpcFailureLog(std::string reason);
  static MetricEvent PostureResponseSendFailure();
  static MetricEvent PostureResponseSendFailureLog(std::string reason);
  static MetricEvent PostureRefreshFailure();
  static MetricEvent PostureRefreshFailureLog(std::string reason);
  static MetricEvent PostureRejectedError();
  static MetricEvent PostureRejectedErrorLog(std::string trigger);
  static MetricEvent PostureAttempts();
  static MetricEvent PostureRefreshCachedTokenSent();
  static MetricEvent PostureRefreshCacheExpired();
  static MetricEvent AgentStart();
  static MetricEvent AgentStartupFailure();
  static MetricEvent AgentAlreadyRunning();
  static MetricEvent AgentStartupFailureLog(dimensions::AgentStartupStage failure_stage, std::string error_detail);
  static MetricEvent CollectPostureLatency(dimensions::PostureProviderName provider, double duration_ms);
  static MetricEvent PostureCollectionRoundtripMs(double duration_ms);
  static MetricEvent CollectPostureFailure(dimensions::PostureProviderName provider, double value);
  static MetricEvent CollectPostureErrorLog(dimensions::PostureProviderName provider, std::string error_code, std::string error_details);
  static MetricEvent CollectPostureProviderUnavailable(dimensions::PostureProviderName provider);
  static MetricEvent CollectPostureProviderUnavailableLog(dimensions::PostureProviderName provider, std::string error_details);
  static MetricEvent CollectPosturePermissionDenied(dimensions::PostureProviderName provider);
  static MetricEvent CollectPosturePermissionDeniedLog(dimensions::PostureProviderName provider, std::string error_details);
  static MetricEvent PostureAgentSpawnFailure();
  static MetricEvent PostureAgentSpawnFailureLog(std::string reason, std::string error);
  static MetricEvent ApplicationCrashDetectedAgent();
  static MetricEvent AutoUpdateStartFailure();
  static MetricEvent AutoUpdateStartFailureLog(std::string reason);
  static MetricEvent ConnectionTransportError();
  static MetricEvent ConnectionTransportErrorLog(std::string error_code, std::string endpoint_id, std::string endpoint_region, std::string auth_type);
  static MetricEvent AgentCallerValidationFailure(dimensions::CallerValidationFailureReason reason);
  static MetricEvent PosturePeerRejected();
  static MetricEvent PosturePeerRejectedLog(std::string reason);

  // The event of exactly this catalogue name (byte for byte, case significant)
  // among the events that carry no data; none for any other text, including
  // the names of events that carry data.
  static std::optional<MetricEvent> from_name(std::string_view name);

  EventId id() const noexcept { return id_; }
  const CatalogueEntry& entry() const noexcept { return catalogue_entry(id_); }
  // The catalogue name; lives for the whole process.
  std::string_view name() const noexcept { return entry().name; }
  std::uint32_t metric_id() const noexcept { return entry().metric_id; }
  MetricAggregation aggregation() const noexcept { return entry().aggregation; }
  MetricDestination destination() const noexcept { return entry().destination; }
  // 1.0 for counters, the measurement for Stats events and
  // "connection_duration", 0.0 for every other analytics event.
  double value() const noexcept;
  // The field values in declared order (see entry().fields()).
  std::span<const FieldValue> fields() const noexcept { return fields_; }

  // The enumeration fields as (key, text) pairs sorted by key; empty for an
  // event without enumeration fields. Only the list itself is allocated.
  std::vector<Dimension> dimensions() const;
  // For analytics events, the fields as a JSON object under their lower camel
  // case keys (sorted, as every JSON text written from it is); none for
  // metric events.
  std::optional<nlohmann::json> log_fields() const;

 private:
  explicit MetricEvent(EventId id) : id_(id) {}
  template <class... Values>
  static MetricEvent make(EventId id, Values&&... values) {
    MetricEvent event(id);
    event.fields_.reserve(sizeof...(Values));
    (event.fields_.emplace_back(std::forward<Values>(values)), ...);
    return event;
  }

  EventId id_;
  std::vector<FieldValue> fields_;
};

// The debug text: the identifier alone for an event without data, otherwise
// `Identifier { field: value, ... }` with texts quoted and escaped, enumeration
// values by name and numbers in their shortest round-trip form.
std::string debug_string(const MetricEvent& event);

// The shortest text that reads back to `value`: "12.5", "1.0", "1e16",
// "2.5e-5", "NaN", "inf", "-inf".
std::string debug_number(double value);

}  // namespace zorv_pellux_common::metrics
