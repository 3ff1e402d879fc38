/*
 * Checks the metric catalogue from several sides: each row's id is the zlib CRC-32 of its name,
 * and each event keeps a name and id written out by hand. The case of a name decides its
 * destination and aggregation, and fixed totals pin how many rows fall under each aggregation.
 * Sample events built through the `MetricEvent` factories must report the expected columns and
 * value. `from_name` builds exactly the rows without data fields, and `debug_string` and
 * `debug_number` have a fixed text format. Every test only reads the shared `catalogue()` table
 * and the `catalogue_entry` lookup, so the tests need no order among themselves.
 */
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

// Returns false as soon as any character is upper-case, so digits and underscores count as
// lower-case and an empty name returns true.
bool is_lower_case_name(std::string_view name) {
  for (char c : name) {
    // The cast to unsigned char is needed because passing a negative `char` value, as bytes above
    // 0x7F can be, to `std::isupper` is undefined behaviour.
    if (std::isupper(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Recomputes each id from the name's raw bytes and compares it with the stored `metric_id`, so a
// renamed row with a stale id fails and the message names the row.
TEST(CatalogueTest, EveryIdIsTheCrc32OfItsName) {
  for (const CatalogueEntry& entry : catalogue()) {
    // A seed of 0 starts a fresh CRC-32, so the result depends only on the name's bytes; the
    // length is cast to `uInt` because that is zlib's length type.
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(entry.name.data()),
                           static_cast<uInt>(entry.name.size()));
    EXPECT_EQ(entry.metric_id, crc) << entry.name;
  }
  // These three go through the event factories rather than the table, comparing against literal
  // ids, so a factory that picks the wrong row fails even when the table itself is consistent.
  EXPECT_EQ(MetricEvent::AgentStart().metric_id(), 0x2C78EA29u);
  EXPECT_EQ(MetricEvent::AppOpen().metric_id(), 0xA6AC154Cu);
  EXPECT_EQ(MetricEvent::ApplicationCrashDetectedGui().metric_id(), 0x84FAB229u);
}

// The names and ids the store has always held, written out here rather than
// read from the catalogue's own table, so that an edit of a row that changes
// what the daemon receives fails here.
TEST(CatalogueTest, EveryEventKeepsItsPublishedNameAndId) {
  // One expected row: the enum value to look up, plus the name and id the lookup must return, both
  // kept apart from the catalogue's own data.
  struct Published {
    EventId id;
    std::string_view name;
    std::uint32_t metric_id;
  };
  // The table mixes upper-case names such as "APP_OPEN" with lower-case ones such as "app_open".
  // The later case test routes these to different destinations, so changing a name's case here
  // changes where that event goes. Adding an event to the catalogue also needs a row here, or the
  // size assertion below fails.
  const Published published[] = {
      {EventId::ConnectionInitTime, "CONNECTION_INITIALIZATION_TIME_MS", 0xC5BF6483u},
      {EventId::ConnectionStopTime, "CONNECTION_STOP_TIME_MS", 0xFE1BA2CEu},
      {EventId::TunnelProvisioningTime, "TUNNEL_PROVISIONING_TIME_MS", 0x78A7AFF2u},
      {EventId::ConnectionDuration, "connection_duration", 0x2443FB54u},
      {EventId::CrmRouteChangeDetected, "CRM_ROUTE_CHANGE_DETECTED", 0x5C20DDE9u},
      {EventId::CrmEnabled, "CRM_ENABLED", 0xC8C707ADu},
      {EventId::CrmNonCompliantRoutesDetected, "CRM_NON_COMPLIANT_ROUTES_DETECTED", 0x046F4664u},
      {EventId::CrmMissedVpnRoutesDetected, "CRM_MISSED_VPN_ROUTES_DETECTED", 0xDF6A273Du},
      {EventId::CrmScanTime, "CRM_SCAN_ROUTING_TABLE_SCAN_TIME_MS", 0x94A35A75u},
      {EventId::CrmConnectedEventProcessingTime, "CRM_CONNECTED_EVENT_PROCESSING_TIME_MS", 0x0ED96BB0u},
      {EventId::CrmFatalError, "CRM_FATAL_ERROR", 0xE9AA68B3u},
      {EventId::CrmNonFatalError, "CRM_NON_FATAL_ERROR", 0x0212B40Cu},
      {EventId::CrmRoutingTableSnapshotFailed, "CRM_ROUTING_TABLE_SNAPSHOT_FAILED", 0x25CEC828u},
      {EventId::CrmProcessMessageUnhandledError, "CRM_PROCESS_MESSAGE_UNHANDLED_ERROR", 0x8961619Eu},
      {EventId::CrmEventDispatcherExtraordinaryScan, "CRM_EVENT_DISPATCHER_EXTRAORDINARY_SCAN", 0xB0A1855Cu},
      {EventId::CrmEventDispatcherOverflow, "CRM_EVENT_DISPATCHER_OVERFLOW", 0xA5B29C74u},
      {EventId::CrmInitErrorsMissingRequiredParameter, "CRM_INIT_ERRORS_MISSING_REQUIRED_PARAMETER", 0x6C52941Cu},
      {EventId::CrmInitErrorsOvpnMessageParsingError, "CRM_INIT_ERRORS_OVPN_MESSAGE_PARSING_ERROR", 0x91CF8CE6u},
      {EventId::CrmScanErrorsScanFailedToReadRoutingTable,
       "CRM_SCAN_ERRORS_SCAN_FAILED_TO_READ_ROUTING_TABLE", 0x4F867863u},
      {EventId::CrmScanErrorsScanFailedToFixConflictingRoute,
       "CRM_SCAN_ERRORS_SCAN_FAILED_TO_FIX_CONFLICTING_ROUTE", 0x09F4ACC9u},
      {EventId::CrmScanErrorsScanFailedToFixMissingVpnRoute,
       "CRM_SCAN_ERRORS_SCAN_FAILED_TO_FIX_MISSING_VPN_ROUTE", 0xEF62BB7Au},
      {EventId::CrmValidateErrorsStartRouteMonitoringFailed,
       "CRM_VALIDATE_ERRORS_START_ROUTE_MONITORING_FAILED", 0x77958B3Fu},
      {EventId::CrmValidateErrorsValidateFailedToFixConflictingRoute,
       "CRM_VALIDATE_ERRORS_VALIDATE_FAILED_TO_FIX_CONFLICTING_ROUTE", 0x2A577C8Au},
      {EventId::CrmRestoreRoutesFailed, "CRM_RESTORE_ROUTES_FAILED", 0x6ABC9C9Cu},
      {EventId::CrmRestoreRoutesSkipped, "CRM_RESTORE_ROUTES_SKIPPED", 0xD7242105u},
      {EventId::CrmRouteTableError, "crm_route_table_error", 0xC4670043u},
      {EventId::CrmFailureLog, "crm_failure", 0xCDD04F56u},
      {EventId::CrmFatalNoInterfaceError, "CRM_FATAL_NO_INTERFACE_ERROR", 0x47277B71u},
      {EventId::CrmFatalNexthopHasInvalidGatewayError, "CRM_FATAL_NEXTHOP_HAS_INVALID_GATEWAY_ERROR", 0x76B4D35Au},
      {EventId::CrmNonCompliantRoutesScanCountCrmEnabled,
       "CRM_NON_COMPLIANT_ROUTES_SCAN_COUNT_CRM_ENABLED", 0x4A1894ACu},
      {EventId::CrmNonCompliantRouteListenerCrmEnabled, "CRM_NON_COMPLIANT_ROUTE_LISTENER_CRM_ENABLED", 0x60230899u},
      {EventId::CrmScanBackupCountCrmEnabled, "CRM_SCAN_BACKUP_COUNT_CRM_ENABLED", 0x16EB050Cu},
      {EventId::CrmBlockedVpnRoutes, "CRM_BLOCKED_VPN_ROUTES", 0xB88A0175u},
      {EventId::CrmRestoreRoutesSkippedCount, "CRM_RESTORE_ROUTES_SKIPPED_COUNT", 0xF34FE695u},
      {EventId::RoutesInstalled, "ROUTES_INSTALLED", 0xAC4340FCu},
      {EventId::RoutesInstallError, "ROUTES_INSTALL_ERROR", 0xFACF5E6Eu},
      {EventId::RouteInstallErrorLog, "route_install_error", 0x6AA7D28Eu},
      {EventId::RoutesSkipped, "ROUTES_SKIPPED", 0x2799CD88u},
      {EventId::RoutesAlreadyExist, "ROUTES_ALREADY_EXIST", 0xD3CCDACBu},
      {EventId::ConnectionCount, "CONNECTION_COUNT", 0x306DB73Fu},
      {EventId::ConnectionAttemptCount, "CONNECTION_ATTEMPT_COUNT", 0x264692BFu},
      {EventId::ConnectionAttemptByFrontend, "CONNECTION_ATTEMPT_BY_FRONTEND", 0x89BAADF3u},
      {EventId::AppOpen, "APP_OPEN", 0xA6AC154Cu},
      {EventId::AppOpenLog, "app_open", 0xA15EA604u},
      {EventId::ClickAppConnect, "click_app_connect", 0xE6C33338u},
      {EventId::ClickAppDisconnect, "click_app_disconnect", 0x059B6889u},
      {EventId::ClickTrayIcon, "click_tray_icon", 0x73BD213Fu},
      {EventId::ClickTrayOpen, "click_tray_open", 0xB2598B40u},
      {EventId::ClickTrayConnect, "click_tray_connect", 0x504F9311u},
      {EventId::ClickTrayDisconnect, "click_tray_disconnect", 0x780E66B2u},
      {EventId::ClickTrayQuit, "click_tray_quit", 0x5583DF71u},
      {EventId::ClickSettingsPreferences, "click_settings_preferences", 0x8802810Bu},
      {EventId::ClickSettingsStatistics, "click_settings_statistics", 0xBA0BA6FCu},
      {EventId::ClickSettingsProfiles, "click_settings_profiles", 0x3A679A4Au},
      {EventId::ClickSettingsDiagnosticLogs, "click_settings_diagnostic_logs", 0x1F6C677Cu},
      {EventId::ClickOtherActions, "click_other_actions", 0x1F0E3B71u},
      {EventId::ClickSendDiagnosticLogs, "click_send_diagnostic_logs", 0xD11C7623u},
      {EventId::ClickMenuReleaseNotes, "click_menu_release_notes", 0x936CED7Du},
      {EventId::ClickMenuTroubleshooting, "click_menu_troubleshooting", 0xD16627DBu},
      {EventId::UntrustedStoreRowsDiscarded, "UNTRUSTED_STORE_ROWS_DISCARDED", 0x8E07D04Fu},
      {EventId::DaemonStart, "DAEMON_START", 0xBF66A01Eu},
      {EventId::DaemonStartLog, "daemon_start", 0x2DF8EC38u},
      {EventId::DeviceInfo, "device_info", 0x42B0E46Du},
      {EventId::ConnectionAttempt, "connection_attempt", 0x63E6E445u},
      {EventId::ConnectionStarting, "connection_starting", 0x368FDC50u},
      {EventId::CrmNonCompliantRoutesDetectedLog, "crm_non_compliant_routes_detected", 0xF0CB0E43u},
      {EventId::CrmMissedVpnRoutesDetectedLog, "crm_missed_vpn_routes_detected", 0xB60F6198u},
      {EventId::CrmBlockedVpnRouteLog, "crm_blocked_vpn_route", 0x81FE0247u},
      {EventId::ProfileCreateError, "PROFILE_CREATE_ERROR", 0x510758A5u},
      {EventId::ProfileCreateFailure, "PROFILE_CREATE_FAILURE", 0xCD422D0Bu},
      {EventId::ProfileDeleteError, "PROFILE_DELETE_ERROR", 0x03AB1AA4u},
      {EventId::ProfileDeleteFailure, "PROFILE_DELETE_FAILURE", 0x4C8B6E5Au},
      {EventId::ProfileOpFailureLog, "profile_op_failure", 0xC45FFED6u},
      {EventId::MigrationSuccess, "MIGRATION_SUCCESS", 0x2820211Bu},
      {EventId::MigrationSkipped, "MIGRATION_SKIPPED", 0x9C46F3ABu},
      {EventId::MigrationPartialSuccess, "MIGRATION_PARTIAL_SUCCESS", 0xBF4152E3u},
      {EventId::MigrationProfilesPartialLog, "migration_profiles_partial", 0xB1571482u},
      {EventId::MigrationDirectivesStrippedLog, "migration_directives_stripped", 0xBD74B3E3u},
      {EventId::MigrationFailure, "MIGRATION_FAILURE", 0x66BBFD68u},
      {EventId::MigrationFailureCategoryEvent, "MIGRATION_FAILURE_CATEGORY", 0x91B515D7u},
      {EventId::MigrationFailureCategoryLog, "migration_failure_category", 0xDA378D11u},
      {EventId::InvalidBannerMessageFailure, "INVALID_BANNER_MESSAGE_FAILURE", 0x5E20A923u},
      {EventId::BannerMessageReceivedInvalidEchoFormat, "banner_message_received_invalid_echo_format", 0x82F759FAu},
      {EventId::BannerMessageReceivedChecksumFailed, "banner_message_received_checksum_failed", 0xBCF1517Eu},
      {EventId::BannerMessageEmptyMessage, "banner_message_empty_message", 0xF95C8134u},
      {EventId::SamlInvalidChallengeFailure, "SAML_INVALID_CHALLENGE_FAILURE", 0x91A7FC5Au},
      {EventId::SamlInvalidUrlFailure, "SAML_INVALID_URL_FAILURE", 0xE3E0131Cu},
      {EventId::SamlAssertionTooLongFailure, "SAML_ASSERTION_TOO_LONG_FAILURE", 0x41EB7AFCu},
      {EventId::SamlClientTimeoutError, "SAML_CLIENT_TIMEOUT_ERROR", 0x26C345D5u},
      {EventId::SamlPortInUseFailure, "SAML_PORT_IN_USE_FAILURE", 0x02E48918u},
      {EventId::SamlUnableStartBrowserFailure, "SAML_UNABLE_START_BROWSER_FAILURE", 0x13732F78u},
      {EventId::SamlReadAssertionFailure, "SAML_READ_ASSERTION_FAILURE", 0x1E70AE65u},
      {EventId::SamlUncategorizedError, "SAML_UNCATEGORIZED_ERROR", 0x850937E2u},
      {EventId::SamlLoginStartTimeout, "SAML_LOGIN_START_TIMEOUT", 0xF6210682u},
      {EventId::ConfigParserDivergenceFailure, "CONFIG_PARSER_DIVERGENCE_FAILURE", 0xEE47B71Cu},
      {EventId::ConfigParserDivergenceLog, "config_parser_divergence", 0xEA48DE9Fu},
      {EventId::ConfigDoubleDashStripped, "CONFIG_DOUBLE_DASH_STRIPPED", 0x33C585E7u},
      {EventId::ConfigInlineTagNormalized, "CONFIG_INLINE_TAG_NORMALIZED", 0xE5819872u},
      {EventId::SqlitePageUsagePercentage, "SQLITE_PAGE_USAGE_PERCENTAGE", 0xCD123AF5u},
      {EventId::LogDiskUsage, "LOG_DISK_USAGE", 0xEB373AC7u},
      {EventId::DiagnosticLogSendError, "DIAGNOSTIC_LOG_SEND_ERROR", 0x850BB158u},
      {EventId::DiagnosticLogSendErrorLog, "diagnostic_log_send_error", 0xE4FB9D09u},
      {EventId::ConnectFailure, "CONNECT_FAILURE", 0x77D972AAu},
      {EventId::ConnectError, "CONNECT_ERROR", 0x3C77EB80u},
      {EventId::DisconnectFailure, "DISCONNECT_FAILURE", 0xAB5584D9u},
      {EventId::DisconnectError, "DISCONNECT_ERROR", 0xC214DE7Eu},
      {EventId::DisconnectAllError, "DISCONNECT_ALL_ERROR", 0x58E5E62Au},
      {EventId::DisconnectAllFailure, "DISCONNECT_ALL_FAILURE", 0x5D803EE6u},
      {EventId::SamlFailure, "SAML_FAILURE", 0x7BA03770u},
      {EventId::SamlFailureLog, "saml_failure", 0x17E41C36u},
      {EventId::TlsHandshakeError, "TLS_HANDSHAKE_ERROR", 0x6FC5FED1u},
      {EventId::TlsHandshakeErrorLog, "tls_handshake_error", 0x5EE5439Au},
      {EventId::RsaKeyCrtParamsInvalid, "RSA_KEY_CRT_PARAMS_INVALID", 0xA9BA75FEu},
      {EventId::RsaKeyCrtParamsInvalidLog, "rsa_key_crt_params_invalid", 0x1BB87B25u},
      {EventId::ServerIpTamperedError, "SERVER_IP_TAMPERED_ERROR", 0xAC8A0599u},
      {EventId::ServerIpTamperedLog, "server_ip_tampered", 0x12674E69u},
      {EventId::DnsWatchdogDriftDetected, "DNS_WATCHDOG_DRIFT_DETECTED", 0xF97716C2u},
      {EventId::DnsWatchdogFixError, "DNS_WATCHDOG_FIX_ERROR", 0xF6F88688u},
      {EventId::DnsWatchdogFallbackDriftDetected, "DNS_WATCHDOG_FALLBACK_DRIFT_DETECTED", 0xC6A8BFCFu},
      {EventId::DnsWatchdogConfigOnlyDrift, "DNS_WATCHDOG_CONFIG_ONLY_DRIFT", 0xFA1341AEu},
      {EventId::DnsWatchdogDigOnlyDrift, "DNS_WATCHDOG_DIG_ONLY_DRIFT", 0x1C3B7DC4u},
      {EventId::DnsScriptRejected, "DNS_SCRIPT_REJECTED", 0xA0377BB4u},
      {EventId::DnsScriptRejectedLog, "dns_script_rejected", 0x144A416Au},
      {EventId::LocalNetworkCidrChanged, "LOCAL_NETWORK_CIDR_CHANGED", 0xD19A1AC8u},
      {EventId::Ipv6ExcludeReconnect, "IPV6_EXCLUDE_RECONNECT", 0x69C8630Du},
      {EventId::Ipv6ExcludeReconnectFailure, "IPV6_EXCLUDE_RECONNECT_FAILURE", 0x2254D6EAu},
      {EventId::LocalNetworkCidrEmptyError, "LOCAL_NETWORK_CIDR_EMPTY_ERROR", 0xF55E746Cu},
      {EventId::IpcCallerValidationFailure, "IPC_CALLER_VALIDATION_FAILURE", 0xE552F2CDu},
      {EventId::IpcCallerValidationTime, "IPC_CALLER_VALIDATION_TIME_MS", 0x45D12A14u},
      {EventId::IpcCallTotal, "IPC_CALL_TOTAL", 0xD419077Cu},
      {EventId::IpcCallFailure, "IPC_CALL_FAILURE", 0x61AA10F0u},
      {EventId::IpcCallTime, "IPC_CALL_TIME_MS", 0xC129C829u},
      {EventId::NamedPipeConnectFailure, "NAMED_PIPE_CONNECT_FAILURE", 0x65852CCEu},
      {EventId::NamedPipeAcceptFailure, "NAMED_PIPE_ACCEPT_FAILURE", 0x9F01232Cu},
      {EventId::LocalNetworkBlocked, "LOCAL_NETWORK_BLOCKED", 0xCD4B4283u},
      {EventId::LanInterfacesInfo, "lan_interfaces_info", 0xFF6DBFAAu},
      {EventId::NonLanInterfacesInfo, "non_lan_interfaces_info", 0x3A95C0BAu},
      {EventId::TapInstallFailed, "TAP_INSTALL_FAILED", 0x26F3D19Cu},
      {EventId::TapInstallFailedLog, "tap_install_failed", 0x66BC638Au},
      {EventId::TapDriverInstallFailure, "TAP_DRIVER_INSTALL_FAILURE", 0x828E95ADu},
      {EventId::TapDriverInstallFailureLog, "tap_driver_install_failure", 0x89F2A881u},
      {EventId::TapRenameExhaustedLog, "tap_rename_exhausted", 0x4EF15EF4u},
      {EventId::MultiEndpointMaxConnException, "MULTI_ENDPOINT_MAX_CONN_EXCEPTION", 0xED9337DCu},
      {EventId::MultiEndpointConflictingRouteException, "MULTI_ENDPOINT_CONFLICTING_ROUTE_EXCEPTION", 0x4BA295D9u},
      {EventId::MultiEndpointConcurrentConnCount, "MULTI_ENDPOINT_CONCURRENT_CONN_COUNT", 0xCD69ABDEu},
      {EventId::MultiEndpointConnProfilesCount, "MULTI_ENDPOINT_CONN_PROFILES_COUNT", 0x2BD93641u},
      {EventId::Ipv4TransportConnectionCount, "IPV4_TRANSPORT_CONNECTION_COUNT", 0xE0D350A5u},
      {EventId::Ipv6TransportConnectionCount, "IPV6_TRANSPORT_CONNECTION_COUNT", 0xE3B8AA9Fu},
      {EventId::Ipv4OnlyPayloadConnectionCount, "IPV4_ONLY_PAYLOAD_CONNECTION_COUNT", 0x7A2D4CA1u},
      {EventId::Ipv6OnlyPayloadConnectionCount, "IPV6_ONLY_PAYLOAD_CONNECTION_COUNT", 0x67E29D03u},
      {EventId::DualStackPayloadConnectionCount, "DUAL_STACK_PAYLOAD_CONNECTION_COUNT", 0xB1485402u},
      {EventId::Ipv4ServerIpMappedToIpv6, "IPV4_SERVER_IP_MAPPED_TO_IPV6", 0xF4406DBFu},
      {EventId::LumetraAnalyticsPublishError, "LUMETRA_ANALYTICS_PUBLISH_ERROR", 0x7BCB4BB6u},
      {EventId::LumetraAnalyticsPublishErrorByCategory, "LUMETRA_ANALYTICS_PUBLISH_ERROR_BY_CATEGORY", 0x6ABA100Cu},
      {EventId::SorvaneCredentialVendError, "SORVANE_CREDENTIAL_VEND_ERROR", 0xAC44C777u},
      {EventId::SorvaneCall, "SORVANE_CALL", 0x06A3DF37u},
      {EventId::ProfileAdded, "profile_added", 0x3C6B0F39u},
      {EventId::ProfileDeleted, "profile_deleted", 0x388590AFu},
      {EventId::ConnectionSuccess, "connection_success", 0x140A3991u},
      {EventId::ConnectionStartTime, "connection_start_time", 0x82D7B031u},
      {EventId::ConnectionEndTime, "connection_end_time", 0xE34A6F95u},
      {EventId::ConnectionBytesSent, "connection_bytes_sent", 0xE583A2EBu},
      {EventId::ConnectionBytesReceived, "connection_bytes_received", 0x53BB76EEu},
      {EventId::AnalyticEventFailedToSend, "analytic_event_failed_to_send", 0xF1D91935u},
      {EventId::LqPublishFailureLog, "lq_publish_failure", 0xF342152Eu},
      {EventId::MetricsCredentialVendFailureLog, "metrics_credential_vend_failure", 0xF6EE4E57u},
      {EventId::LocalNetworkCidrs, "local_network_cidrs", 0x85D04925u},
      {EventId::ApplicationCrashDetected, "APPLICATION_CRASH_DETECTED", 0xAE18D6F5u},
      {EventId::OvpnThreadCrashDetected, "OVPN_THREAD_CRASH_DETECTED", 0x77A9C095u},
      {EventId::ApplicationCrashDetectedGui, "APPLICATION_CRASH_DETECTED_GUI", 0x84FAB229u},
      {EventId::ApplicationCrashDetectedGuiJs, "APPLICATION_CRASH_DETECTED_GUI_JS", 0xDC52BD8Du},
      {EventId::ApplicationCrashDetectedCli, "APPLICATION_CRASH_DETECTED_CLI", 0x18F3B3EDu},
      {EventId::ApplicationCrashLog, "application_crash", 0x347C17A5u},
      {EventId::OvpnThreadCrashLog, "ovpn_thread_crash", 0x39268451u},
      {EventId::CrashRecoveryCleanupActed, "CRASH_RECOVERY_CLEANUP_ACTED", 0xA5575B95u},
      {EventId::DaemonMemoryUsageLog, "daemon_memory_usage", 0xD4166CBCu},
      {EventId::ConnectionDroppedDuringOpenVpnCallback, "CONNECTION_DROPPED_DURING_OPENVPN_CALLBACK", 0xEA5C3077u},
      {EventId::ConnectionDroppedDuringOpenVpnCallbackLog, "connection_dropped_during_openvpn_callback", 0xF256077Fu},
      {EventId::IpForwardingAlreadyEnabled, "IP_FORWARDING_ALREADY_ENABLED", 0x75B57F9Eu},
      {EventId::IpForwardingAlreadyEnabledLog, "ip_forwarding_already_enabled", 0x9C73F1C1u},
      {EventId::ConnectionFatalErrorLog, "connection_fatal_error", 0x542C8B06u},
      {EventId::ConnectionNonFatalErrorLog, "connection_non_fatal_error", 0x3D46A40Bu},
      {EventId::PostureConfigurationError, "POSTURE_CONFIGURATION_ERROR", 0x742DC25Fu},
      {EventId::PostureConfigurationErrorLog, "posture_configuration_error", 0x3244E957u},
      {EventId::PostureChallengeError, "POSTURE_CHALLENGE_ERROR", 0xCBF8F17Fu},
      {EventId::PostureChallengeErrorLog, "posture_challenge_error", 0xFD96A7BCu},
      {EventId::PostureAgentIpcFailure, "POSTURE_AGENT_IPC_FAILURE", 0xBF2351ACu},
      {EventId::PostureAgentIpcFailureLog, "posture_agent_ipc_failure", 0x6B27C81Cu},
      {EventId::PostureResponseSendFailure, "POSTURE_RESPONSE_SEND_FAILURE", 0xA513CAA2u},
      {EventId::PostureResponseSendFailureLog, "posture_response_send_failure", 0xDCE2B01Cu},
      {EventId::PostureRefreshFailure, "POSTURE_REFRESH_FAILURE", 0x908A2A82u},
      {EventId::PostureRefreshFailureLog, "posture_refresh_failure", 0x583E1B21u},
      {EventId::PostureRejectedError, "POSTURE_REJECTED_ERROR", 0xDFED6E62u},
      {EventId::PostureRejectedErrorLog, "posture_rejected_error", 0x749C71DAu},
      {EventId::PostureAttempts, "POSTURE_ATTEMPTS", 0x656C278Bu},
      {EventId::PostureRefreshCachedTokenSent, "POSTURE_REFRESH_CACHED_TOKEN_SENT", 0x5BF47FD7u},
      {EventId::PostureRefreshCacheExpired, "POSTURE_REFRESH_CACHE_EXPIRED", 0x7AC747C6u},
      {EventId::AgentStart, "AGENT_START", 0x2C78EA29u},
      {EventId::AgentStartupFailure, "AGENT_STARTUP_FAILURE", 0xAAA95D61u},
      {EventId::AgentAlreadyRunning, "AGENT_ALREADY_RUNNING", 0xD73F2128u},
      {EventId::AgentStartupFailureLog, "agent_startup_failure", 0xE867F299u},
      {EventId::CollectPostureLatency, "COLLECT_POSTURE_LATENCY_MS", 0x75D696B5u},
      {EventId::PostureCollectionRoundtripMs, "POSTURE_COLLECTION_ROUNDTRIP_MS", 0xD5D78264u},
      {EventId::CollectPostureFailure, "COLLECT_POSTURE_FAILURE", 0x536A65EAu},
      {EventId::CollectPostureErrorLog, "collect_posture_error", 0x831ACAB9u},
      {EventId::CollectPostureProviderUnavailable, "COLLECT_POSTURE_PROVIDER_UNAVAILABLE_ERROR", 0x9DFDA89Eu},
      {EventId::CollectPostureProviderUnavailableLog, "collect_posture_provider_unavailable", 0x2184ADE3u},
      {EventId::CollectPosturePermissionDenied, "COLLECT_POSTURE_PERMISSION_DENIED_ERROR", 0x65B1071Eu},
      {EventId::CollectPosturePermissionDeniedLog, "collect_posture_permission_denied", 0x729C4028u},
      {EventId::PostureAgentSpawnFailure, "POSTURE_AGENT_SPAWN_FAILURE", 0x85109732u},
      {EventId::PostureAgentSpawnFailureLog, "posture_agent_spawn_failure", 0xF0C7A382u},
      {EventId::ApplicationCrashDetectedAgent, "APPLICATION_CRASH_DETECTED_AGENT", 0x5E46BFF8u},
      {EventId::AutoUpdateStartFailure, "AUTO_UPDATE_START_FAILURE", 0xF97DEC51u},
      {EventId::AutoUpdateStartFailureLog, "auto_update_start_failure", 0x32A24B29u},
      {EventId::ConnectionTransportError, "CONNECTION_TRANSPORT_ERROR", 0x0F81497Du},
      {EventId::ConnectionTransportErrorLog, "connection_transport_error", 0xF8C21FA9u},
      {EventId::AgentCallerValidationFailure, "AGENT_CALLER_VALIDATION_FAILURE", 0x4D4C69EFu},
      {EventId::PosturePeerRejected, "POSTURE_PEER_REJECTED", 0x9B4B2205u},
      {EventId::PosturePeerRejectedLog, "posture_peer_rejected", 0x78596EADu},
  };
  // `ASSERT_EQ` stops the test at once when the counts differ, so an added or removed catalogue
  // row is reported plainly instead of through a run of per-row failures.
  ASSERT_EQ(std::size(published), catalogue().size());
  // Without this set, listing one `EventId` twice would keep the sizes equal while another event
  // went unchecked; `insert(...).second` is false on the second copy.
  std::set<EventId> seen;
  for (const Published& p : published) {
    EXPECT_TRUE(seen.insert(p.id).second) << p.name << " is listed twice";
    // Looks the row up by id rather than walking the table in order, so the published list may be
    // in any order.
    const CatalogueEntry& entry = catalogue_entry(p.id);
    // The failure message prints the entry's identifier, so a mismatched name can still be traced
    // to its enum value.
    EXPECT_EQ(entry.name, p.name) << entry.identifier;
    EXPECT_EQ(entry.metric_id, p.metric_id) << p.name;
  }
}

// Checks the case rule on every row, then fixed totals. A name with any upper-case letter must go
// to `MetricDestination::LumetraMetrics`, as `Stats` when some field is `F64` and as `Counter`
// otherwise. For example, "COLLECT_POSTURE_LATENCY_MS" has an `F64` duration and becomes `Stats`,
// while "APP_OPEN" has no fields and becomes `Counter`. An all-lower-case name must go to
// `MetricDestination::LumetraLogs` as `GroupedAnalytics` or `RawAnalytics`.
TEST(CatalogueTest, CountsPerAggregationAndDestinationFollowTheNameCase) {
  // `operator[]` on `std::map` inserts a zero for a missing key, so both the increments below and
  // the final reads work even for an aggregation no row uses.
  std::map<MetricAggregation, int> per_aggregation;
  int without_data = 0;
  // These sets drop duplicates, so their sizes equal to the row count below show that no two rows
  // share a name or an identifier.
  std::set<std::string_view> names;
  std::set<std::string_view> identifiers;
  for (const CatalogueEntry& entry : catalogue()) {
    ++per_aggregation[entry.aggregation];
    // A `field_count` of zero marks an event that carries no data; this total must match the 122
    // that the `from_name` test finds.
    if (entry.field_count == 0) ++without_data;
    names.insert(entry.name);
    identifiers.insert(entry.identifier);

    // "Lower" here means only that the name has no upper-case letter, which is the same test used
    // to choose the destination.
    const bool lower = is_lower_case_name(entry.name);
    EXPECT_EQ(entry.destination, lower ? MetricDestination::LumetraLogs : MetricDestination::LumetraMetrics)
        << entry.name;
    bool has_f64 = false;
    // Any single `F64` field is enough; the fold keeps `has_f64` true once it is set.
    for (const FieldInfo& f : entry.fields()) has_f64 = has_f64 || f.type == FieldType::F64;
    if (!lower) {
      EXPECT_EQ(entry.aggregation, has_f64 ? MetricAggregation::Stats : MetricAggregation::Counter) << entry.name;
    } else {
      EXPECT_TRUE(entry.aggregation == MetricAggregation::GroupedAnalytics ||
                  entry.aggregation == MetricAggregation::RawAnalytics)
          << entry.name;
    }
  }
  // The totals agree with each other: 115 + 26 + 8 + 70 = 219, so every row has one of the four
  // aggregations. The 141 `Counter` and `Stats` rows are the upper-case names, and the 78
  // analytics rows are the lower-case ones.
  EXPECT_EQ(catalogue().size(), 219u);
  EXPECT_EQ(names.size(), 219u);
  EXPECT_EQ(identifiers.size(), 219u);
  // Changing whether a row carries data moves this count and the 122 in the `from_name` test
  // together.
  EXPECT_EQ(without_data, 122);
  EXPECT_EQ(per_aggregation[MetricAggregation::Counter], 115);
  EXPECT_EQ(per_aggregation[MetricAggregation::Stats], 26);
  EXPECT_EQ(per_aggregation[MetricAggregation::GroupedAnalytics], 8);
  EXPECT_EQ(per_aggregation[MetricAggregation::RawAnalytics], 70);
}

// Builds one event of each kind through its factory and checks what the event reports. A data-less
// `Counter` yields 1.0, and a log with no number yields 0.0. An event with a numeric argument
// passes it through, as 12.5, 37.0 and 4.0 show. `CollectPostureFailure` with 0.0 yields 0.0, so
// that value comes from the argument and not from a default.
TEST(CatalogueTest, ColumnsOfRepresentativeEvents) {
  struct Case {
    MetricEvent event;
    std::string_view name;
    MetricAggregation aggregation;
    MetricDestination destination;
    double value;
  };
  using dimensions::PostureProviderName;
  // `CollectPostureProviderUnavailable` carries a provider field but no `F64` field, so it is a
  // `Counter` with value 1.0; this shows a field alone does not make a row `Stats`.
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
    // Exact equality on doubles works here because each expected value is the same literal passed
    // to the factory, or a constant 0.0 or 1.0.
    EXPECT_EQ(c.event.value(), c.value) << c.name;
  }
  // Destinations print as their bare enum names.
  EXPECT_EQ(debug_string(MetricDestination::LumetraMetrics), "LumetraMetrics");
  EXPECT_EQ(debug_string(MetricDestination::LumetraLogs), "LumetraLogs");
}

// Only rows with no data fields can be built from a name, since a name gives no values for fields.
// Every such row must round-trip to its own id, and every row with data must be refused.
TEST(CatalogueTest, FromNameFindsExactlyTheEventsWithoutData) {
  int found = 0;
  for (const CatalogueEntry& entry : catalogue()) {
    const auto event = MetricEvent::from_name(entry.name);
    if (entry.field_count == 0) {
      // `ASSERT_TRUE` ends the test before `event->id()` would dereference an empty optional.
      ASSERT_TRUE(event.has_value()) << entry.name;
      EXPECT_EQ(event->id(), entry.id);
      ++found;
    } else {
      EXPECT_FALSE(event.has_value()) << entry.name << " carries data and cannot be made by name";
    }
  }
  EXPECT_EQ(found, 122);
  // Lookup is case-sensitive: "APP_OPEN" and "app_open" are two different events, `AppOpen` and
  // `AppOpenLog`.
  EXPECT_EQ(MetricEvent::from_name("APP_OPEN")->id(), EventId::AppOpen);
  EXPECT_EQ(MetricEvent::from_name("app_open")->id(), EventId::AppOpenLog);

  // Matching is exact, as these cases show. There is no trimming of spaces or newlines, no case
  // folding, no prefix match, and no empty name. "COLLECT_POSTURE_LATENCY_MS" and
  // "application_crash" are real names, but they are refused because their events carry data.
  for (std::string_view text : {"", "agent_start", "Agent_Start", " AGENT_START", "AGENT_START ", "AGENT_STAR",
                                "AGENT_START\n", "COLLECT_POSTURE_LATENCY_MS", "application_crash"}) {
    EXPECT_FALSE(MetricEvent::from_name(text).has_value()) << '"' << text << '"';
  }
  // A name with an embedded NUL is not the name in front of it.
  EXPECT_FALSE(MetricEvent::from_name(std::string_view("AGENT_START\0x", 13)).has_value());
}

// An event with no fields prints as its bare variant name. Otherwise it prints as `Name { field:
// value, ... }`, with strings in quotes and escaped, enums by their names, and numbers through
// `debug_number`.
TEST(CatalogueTest, DebugTextOfEvents) {
  using dimensions::PostureProviderName;
  EXPECT_EQ(debug_string(MetricEvent::AgentStart()), "AgentStart");
  EXPECT_EQ(debug_string(MetricEvent::PostureAgentSpawnFailureLog("a", "b")),
            R"(PostureAgentSpawnFailureLog { reason: "a", error: "b" })");
  // 37.0 prints as "37.0", not "37", which keeps doubles distinguishable from integers in the
  // text.
  EXPECT_EQ(debug_string(MetricEvent::CollectPostureLatency(PostureProviderName::CrowdStrike, 37.0)),
            "CollectPostureLatency { provider: CrowdStrike, duration_ms: 37.0 }");
  EXPECT_EQ(debug_string(MetricEvent::ConnectionAttemptByFrontend(dimensions::FrontendType::Gui)),
            "ConnectionAttemptByFrontend { frontend_type: Gui }");
  // A quote, a newline and a backslash inside a string print as `\"`, `\n` and `\\`, so the output
  // stays on one line. The raw string literal on the expected side holds those backslashes
  // literally.
  EXPECT_EQ(debug_string(MetricEvent::ApplicationCrashLog("gui", "say \"hi\"\n\\")),
            R"(ApplicationCrashLog { process: "gui", message: "say \"hi\"\n\\" })");
  EXPECT_EQ(debug_string(MetricEvent::IpForwardingAlreadyEnabled(AddressFamily::V6)),
            "IpForwardingAlreadyEnabled { address_family: V6 }");
}

// Checks that `debug_number` prints the shortest digits that round-trip, with a fixed choice
// between plain and exponent notation and fixed text for the special values.
TEST(CatalogueTest, DebugNumbersAreShortestRoundTrip) {
  const double inf = std::numeric_limits<double>::infinity();
  // Plain notation is used from 0.0001 up to 9999999999999998.0, and a whole number keeps a
  // trailing ".0". Outside that range the output switches to exponent form, with no ".0", no plus
  // sign and no zero padding: 2.5e-5 prints as "2.5e-5" and 1e16 as "1e16". 0.1 prints as "0.1"
  // rather than its full binary expansion. Negative zero keeps its sign, and NaN and the
  // infinities print as "NaN", "inf" and "-inf".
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
  // The strings are compared exactly, so any extra digit, a changed exponent style or a missing
  // ".0" fails the case.
  for (const auto& [value, text] : cases) EXPECT_EQ(debug_number(value), text);
}

}  // namespace
}  // namespace zorv_pellux_common::metrics
