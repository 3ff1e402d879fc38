#include "common/metrics/catalogue.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include "common/logging/event.h"

namespace zorv_pellux_common::metrics {
namespace {

using dimensions::FieldType;

constexpr MetricAggregation kCounter = MetricAggregation::Counter;
constexpr MetricAggregation kStats = MetricAggregation::Stats;
constexpr MetricAggregation kGrouped = MetricAggregation::GroupedAnalytics;
constexpr MetricAggregation kRaw = MetricAggregation::RawAnalytics;
constexpr MetricDestination kMetrics = MetricDestination::LumetraMetrics;
constexpr MetricDestination kLogs = MetricDestination::LumetraLogs;

constexpr FieldInfo f64(std::string_view name, std::string_view json_key) {
  return {name, json_key, FieldType::F64, {}};
}
constexpr FieldInfo text(std::string_view name, std::string_view json_key) {
  return {name, json_key, FieldType::Text, {}};
}
constexpr FieldInfo enumeration(FieldType type, std::string_view name, std::string_view json_key,
                                std::string_view dimension_key) {
  return {name, json_key, type, dimension_key};
}

// A catalogue row. The value comes from the event's one f64 field when it has
// one (every Stats event, and "connection_duration"); otherwise it is 1.0 for
// counters and 0.0 for analytics events.
constexpr CatalogueEntry row(EventId id, std::string_view identifier, std::string_view name,
                             std::uint32_t metric_id, MetricAggregation aggregation,
                             MetricDestination destination, std::initializer_list<FieldInfo> fields = {}) {
  CatalogueEntry entry{id, identifier, name, metric_id, aggregation, destination, -1,
                       static_cast<std::uint8_t>(fields.size()), {}};
  std::size_t i = 0;
  for (const FieldInfo& f : fields) {
    if (f.type == FieldType::F64 && entry.value_field < 0) entry.value_field = static_cast<std::int8_t>(i);
    entry.field_array[i++] = f;
  }
  return entry;
}

// Columns: id, identifier, name, metric_id (CRC-32 of the name), aggregation,
// destination, fields in declared order.
constexpr std::array<CatalogueEntry, kEventCount> kCatalogue = {{
    row(EventId::ConnectionInitTime, "ConnectionInitTime", "CONNECTION_INITIALIZATION_TIME_MS", 0xC5BF6483u, kStats, kMetrics,
        {f64("duration_ms", "durationMs")}),
    row(EventId::ConnectionStopTime, "ConnectionStopTime", "CONNECTION_STOP_TIME_MS", 0xFE1BA2CEu, kStats, kMetrics,
        {f64("duration_ms", "durationMs")}),
    row(EventId::TunnelProvisioningTime, "TunnelProvisioningTime", "TUNNEL_PROVISIONING_TIME_MS", 0x78A7AFF2u, kStats, kMetrics,
        {f64("duration_ms", "durationMs")}),
    row(EventId::ConnectionDuration, "ConnectionDuration", "connection_duration", 0x2443FB54u, kRaw, kLogs,
        {f64("duration_secs", "durationSecs")}),
    row(EventId::CrmRouteChangeDetected, "CrmRouteChangeDetected", "CRM_ROUTE_CHANGE_DETECTED", 0x5C20DDE9u, kCounter, kMetrics,
        {enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily")}),
    row(EventId::CrmEnabled, "CrmEnabled", "CRM_ENABLED", 0xC8C707ADu, kCounter, kMetrics),
    row(EventId::CrmNonCompliantRoutesDetected, "CrmNonCompliantRoutesDetected", "CRM_NON_COMPLIANT_ROUTES_DETECTED", 0x046F4664u, kCounter, kMetrics,
        {enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily")}),
    row(EventId::CrmMissedVpnRoutesDetected, "CrmMissedVpnRoutesDetected", "CRM_MISSED_VPN_ROUTES_DETECTED", 0xDF6A273Du, kCounter, kMetrics,
        {enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily")}),
    row(EventId::CrmScanTime, "CrmScanTime", "CRM_SCAN_ROUTING_TABLE_SCAN_TIME_MS", 0x94A35A75u, kStats, kMetrics,
        {f64("duration_ms", "durationMs"),
         enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily")}),
    row(EventId::CrmConnectedEventProcessingTime, "CrmConnectedEventProcessingTime", "CRM_CONNECTED_EVENT_PROCESSING_TIME_MS", 0x0ED96BB0u, kStats, kMetrics,
        {f64("duration_ms", "durationMs")}),
    row(EventId::CrmFatalError, "CrmFatalError", "CRM_FATAL_ERROR", 0xE9AA68B3u, kCounter, kMetrics),
    row(EventId::CrmNonFatalError, "CrmNonFatalError", "CRM_NON_FATAL_ERROR", 0x0212B40Cu, kCounter, kMetrics),
    row(EventId::CrmRoutingTableSnapshotFailed, "CrmRoutingTableSnapshotFailed", "CRM_ROUTING_TABLE_SNAPSHOT_FAILED", 0x25CEC828u, kCounter, kMetrics),
    row(EventId::CrmProcessMessageUnhandledError, "CrmProcessMessageUnhandledError", "CRM_PROCESS_MESSAGE_UNHANDLED_ERROR", 0x8961619Eu, kCounter, kMetrics),
    row(EventId::CrmEventDispatcherExtraordinaryScan, "CrmEventDispatcherExtraordinaryScan", "CRM_EVENT_DISPATCHER_EXTRAORDINARY_SCAN", 0xB0A1855Cu, kCounter, kMetrics),
    row(EventId::CrmEventDispatcherOverflow, "CrmEventDispatcherOverflow", "CRM_EVENT_DISPATCHER_OVERFLOW", 0xA5B29C74u, kCounter, kMetrics),
    row(EventId::CrmInitErrorsMissingRequiredParameter, "CrmInitErrorsMissingRequiredParameter", "CRM_INIT_ERRORS_MISSING_REQUIRED_PARAMETER", 0x6C52941Cu, kCounter, kMetrics),
    row(EventId::CrmInitErrorsOvpnMessageParsingError, "CrmInitErrorsOvpnMessageParsingError", "CRM_INIT_ERRORS_OVPN_MESSAGE_PARSING_ERROR", 0x91CF8CE6u, kCounter, kMetrics),
    row(EventId::CrmScanErrorsScanFailedToReadRoutingTable, "CrmScanErrorsScanFailedToReadRoutingTable", "CRM_SCAN_ERRORS_SCAN_FAILED_TO_READ_ROUTING_TABLE", 0x4F867863u, kCounter, kMetrics),
    row(EventId::CrmScanErrorsScanFailedToFixConflictingRoute, "CrmScanErrorsScanFailedToFixConflictingRoute", "CRM_SCAN_ERRORS_SCAN_FAILED_TO_FIX_CONFLICTING_ROUTE", 0x09F4ACC9u, kCounter, kMetrics),
    row(EventId::CrmScanErrorsScanFailedToFixMissingVpnRoute, "CrmScanErrorsScanFailedToFixMissingVpnRoute", "CRM_SCAN_ERRORS_SCAN_FAILED_TO_FIX_MISSING_VPN_ROUTE", 0xEF62BB7Au, kCounter, kMetrics),
    row(EventId::CrmValidateErrorsStartRouteMonitoringFailed, "CrmValidateErrorsStartRouteMonitoringFailed", "CRM_VALIDATE_ERRORS_START_ROUTE_MONITORING_FAILED", 0x77958B3Fu, kCounter, kMetrics),
    row(EventId::CrmValidateErrorsValidateFailedToFixConflictingRoute, "CrmValidateErrorsValidateFailedToFixConflictingRoute", "CRM_VALIDATE_ERRORS_VALIDATE_FAILED_TO_FIX_CONFLICTING_ROUTE", 0x2A577C8Au, kCounter, kMetrics),
    row(EventId::CrmRestoreRoutesFailed, "CrmRestoreRoutesFailed", "CRM_RESTORE_ROUTES_FAILED", 0x6ABC9C9Cu, kCounter, kMetrics),
    row(EventId::CrmRestoreRoutesSkipped, "CrmRestoreRoutesSkipped", "CRM_RESTORE_ROUTES_SKIPPED", 0xD7242105u, kCounter, kMetrics),
    row(EventId::CrmRouteTableError, "CrmRouteTableError", "crm_route_table_error", 0xC4670043u, kRaw, kLogs,
        {text("route_info", "routeInfo"), text("error", "error"), text("phase", "phase")}),
    row(EventId::CrmFailureLog, "CrmFailureLog", "crm_failure", 0xCDD04F56u, kRaw, kLogs,
        {text("error_type", "errorType"), text("detail", "detail")}),
    row(EventId::CrmFatalNoInterfaceError, "CrmFatalNoInterfaceError", "CRM_FATAL_NO_INTERFACE_ERROR", 0x47277B71u, kCounter, kMetrics),
    row(EventId::CrmFatalNexthopHasInvalidGatewayError, "CrmFatalNexthopHasInvalidGatewayError", "CRM_FATAL_NEXTHOP_HAS_INVALID_GATEWAY_ERROR", 0x76B4D35Au, kCounter, kMetrics),
    row(EventId::CrmNonCompliantRoutesScanCountCrmEnabled, "CrmNonCompliantRoutesScanCountCrmEnabled", "CRM_NON_COMPLIANT_ROUTES_SCAN_COUNT_CRM_ENABLED", 0x4A1894ACu, kStats, kMetrics,
        {f64("count", "count")}),
    row(EventId::CrmNonCompliantRouteListenerCrmEnabled, "CrmNonCompliantRouteListenerCrmEnabled", "CRM_NON_COMPLIANT_ROUTE_LISTENER_CRM_ENABLED", 0x60230899u, kStats, kMetrics,
        {f64("count", "count")}),
    row(EventId::CrmScanBackupCountCrmEnabled, "CrmScanBackupCountCrmEnabled", "CRM_SCAN_BACKUP_COUNT_CRM_ENABLED", 0x16EB050Cu, kStats, kMetrics,
        {f64("count", "count")}),
    row(EventId::CrmBlockedVpnRoutes, "CrmBlockedVpnRoutes", "CRM_BLOCKED_VPN_ROUTES", 0xB88A0175u, kStats, kMetrics,
        {f64("count", "count"),
         enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily")}),
    row(EventId::CrmRestoreRoutesSkippedCount, "CrmRestoreRoutesSkippedCount", "CRM_RESTORE_ROUTES_SKIPPED_COUNT", 0xF34FE695u, kStats, kMetrics,
        {f64("count", "count")}),
    row(EventId::RoutesInstalled, "RoutesInstalled", "ROUTES_INSTALLED", 0xAC4340FCu, kStats, kMetrics,
        {f64("count", "count"),
         enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily"),
         enumeration(FieldType::RouteKind, "route_kind", "routeKind", "RouteKind")}),
    row(EventId::RoutesInstallError, "RoutesInstallError", "ROUTES_INSTALL_ERROR", 0xFACF5E6Eu, kStats, kMetrics,
        {f64("count", "count"),
         enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily"),
         enumeration(FieldType::RouteKind, "route_kind", "routeKind", "RouteKind")}),
    row(EventId::RouteInstallErrorLog, "RouteInstallErrorLog", "route_install_error", 0x6AA7D28Eu, kRaw, kLogs,
        {enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily"),
         enumeration(FieldType::RouteKind, "route_kind", "routeKind", "RouteKind"),
         text("route", "route"),
         enumeration(FieldType::RouteInstallErrorReason, "reason", "reason", "Reason"),
         text("error_code", "errorCode"),
         text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion")}),
    row(EventId::RoutesSkipped, "RoutesSkipped", "ROUTES_SKIPPED", 0x2799CD88u, kStats, kMetrics,
        {f64("count", "count"),
         enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily"),
         enumeration(FieldType::RouteKind, "route_kind", "routeKind", "RouteKind")}),
    row(EventId::RoutesAlreadyExist, "RoutesAlreadyExist", "ROUTES_ALREADY_EXIST", 0xD3CCDACBu, kStats, kMetrics,
        {f64("count", "count"),
         enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily"),
         enumeration(FieldType::RouteKind, "route_kind", "routeKind", "RouteKind")}),
    row(EventId::ConnectionCount, "ConnectionCount", "CONNECTION_COUNT", 0x306DB73Fu, kCounter, kMetrics),
    row(EventId::ConnectionAttemptCount, "ConnectionAttemptCount", "CONNECTION_ATTEMPT_COUNT", 0x264692BFu, kCounter, kMetrics),
    row(EventId::ConnectionAttemptByFrontend, "ConnectionAttemptByFrontend", "CONNECTION_ATTEMPT_BY_FRONTEND", 0x89BAADF3u, kCounter, kMetrics,
        {enumeration(FieldType::FrontendType, "frontend_type", "frontendType", "FrontendType")}),
    row(EventId::AppOpen, "AppOpen", "APP_OPEN", 0xA6AC154Cu, kCounter, kMetrics),
    row(EventId::AppOpenLog, "AppOpenLog", "app_open", 0xA15EA604u, kRaw, kLogs),
    row(EventId::ClickAppConnect, "ClickAppConnect", "click_app_connect", 0xE6C33338u, kRaw, kLogs),
    row(EventId::ClickAppDisconnect, "ClickAppDisconnect", "click_app_disconnect", 0x059B6889u, kRaw, kLogs),
    row(EventId::ClickTrayIcon, "ClickTrayIcon", "click_tray_icon", 0x73BD213Fu, kRaw, kLogs),
    row(EventId::ClickTrayOpen, "ClickTrayOpen", "click_tray_open", 0xB2598B40u, kRaw, kLogs),
    row(EventId::ClickTrayConnect, "ClickTrayConnect", "click_tray_connect", 0x504F9311u, kRaw, kLogs),
    row(EventId::ClickTrayDisconnect, "ClickTrayDisconnect", "click_tray_disconnect", 0x780E66B2u, kRaw, kLogs),
    row(EventId::ClickTrayQuit, "ClickTrayQuit", "click_tray_quit", 0x5583DF71u, kRaw, kLogs),
    row(EventId::ClickSettingsPreferences, "ClickSettingsPreferences", "click_settings_preferences", 0x8802810Bu, kRaw, kLogs),
    row(EventId::ClickSettingsStatistics, "ClickSettingsStatistics", "click_settings_statistics", 0xBA0BA6FCu, kRaw, kLogs),
    row(EventId::ClickSettingsProfiles, "ClickSettingsProfiles", "click_settings_profiles", 0x3A679A4Au, kRaw, kLogs),
    row(EventId::ClickSettingsDiagnosticLogs, "ClickSettingsDiagnosticLogs", "click_settings_diagnostic_logs", 0x1F6C677Cu, kRaw, kLogs),
    row(EventId::ClickOtherActions, "ClickOtherActions", "click_other_actions", 0x1F0E3B71u, kRaw, kLogs),
    row(EventId::ClickSendDiagnosticLogs, "ClickSendDiagnosticLogs", "click_send_diagnostic_logs", 0xD11C7623u, kRaw, kLogs),
    row(EventId::ClickMenuReleaseNotes, "ClickMenuReleaseNotes", "click_menu_release_notes", 0x936CED7Du, kRaw, kLogs),
    row(EventId::ClickMenuTroubleshooting, "ClickMenuTroubleshooting", "click_menu_troubleshooting", 0xD16627DBu, kRaw, kLogs),
    row(EventId::UntrustedStoreRowsDiscarded, "UntrustedStoreRowsDiscarded", "UNTRUSTED_STORE_ROWS_DISCARDED", 0x8E07D04Fu, kCounter, kMetrics),
    row(EventId::DaemonStart, "DaemonStart", "DAEMON_START", 0xBF66A01Eu, kCounter, kMetrics),
    row(EventId::DaemonStartLog, "DaemonStartLog", "daemon_start", 0x2DF8EC38u, kRaw, kLogs),
    row(EventId::DeviceInfo, "DeviceInfo", "device_info", 0x42B0E46Du, kRaw, kLogs,
        {text("os_version", "osVersion"),
         text("device_arch", "deviceArch"),
         text("process_arch", "processArch"),
         text("total_ram_mb", "totalRamMb"),
         text("cpu_cores", "cpuCores"),
         text("locale", "locale"),
         text("uptime_secs", "uptimeSecs")}),
    row(EventId::ConnectionAttempt, "ConnectionAttempt", "connection_attempt", 0x63E6E445u, kRaw, kLogs,
        {enumeration(FieldType::FrontendType, "frontend_type", "frontendType", "FrontendType"),
         text("profile_id", "profileId"),
         text("auth_type", "authType")}),
    row(EventId::ConnectionStarting, "ConnectionStarting", "connection_starting", 0x368FDC50u, kRaw, kLogs,
        {text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion"),
         text("auth_type", "authType")}),
    row(EventId::CrmNonCompliantRoutesDetectedLog, "CrmNonCompliantRoutesDetectedLog", "crm_non_compliant_routes_detected", 0xF0CB0E43u, kGrouped, kLogs,
        {enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily"),
         text("route_info", "routeInfo"),
         text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion")}),
    row(EventId::CrmMissedVpnRoutesDetectedLog, "CrmMissedVpnRoutesDetectedLog", "crm_missed_vpn_routes_detected", 0xB60F6198u, kGrouped, kLogs,
        {enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily"),
         text("route_info", "routeInfo"),
         text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion")}),
    row(EventId::CrmBlockedVpnRouteLog, "CrmBlockedVpnRouteLog", "crm_blocked_vpn_route", 0x81FE0247u, kRaw, kLogs,
        {enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily"),
         text("vpn_route", "vpnRoute"),
         text("local_route", "localRoute"),
         text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion")}),
    row(EventId::ProfileCreateError, "ProfileCreateError", "PROFILE_CREATE_ERROR", 0x510758A5u, kCounter, kMetrics),
    row(EventId::ProfileCreateFailure, "ProfileCreateFailure", "PROFILE_CREATE_FAILURE", 0xCD422D0Bu, kCounter, kMetrics),
    row(EventId::ProfileDeleteError, "ProfileDeleteError", "PROFILE_DELETE_ERROR", 0x03AB1AA4u, kCounter, kMetrics),
    row(EventId::ProfileDeleteFailure, "ProfileDeleteFailure", "PROFILE_DELETE_FAILURE", 0x4C8B6E5Au, kCounter, kMetrics),
    row(EventId::ProfileOpFailureLog, "ProfileOpFailureLog", "profile_op_failure", 0xC45FFED6u, kRaw, kLogs,
        {text("operation", "operation"), text("detail", "detail")}),
    row(EventId::MigrationSuccess, "MigrationSuccess", "MIGRATION_SUCCESS", 0x2820211Bu, kCounter, kMetrics),
    row(EventId::MigrationSkipped, "MigrationSkipped", "MIGRATION_SKIPPED", 0x9C46F3ABu, kCounter, kMetrics),
    row(EventId::MigrationPartialSuccess, "MigrationPartialSuccess", "MIGRATION_PARTIAL_SUCCESS", 0xBF4152E3u, kCounter, kMetrics),
    row(EventId::MigrationProfilesPartialLog, "MigrationProfilesPartialLog", "migration_profiles_partial", 0xB1571482u, kRaw, kLogs,
        {text("migrated", "migrated"), text("skipped", "skipped"), text("total", "total")}),
    row(EventId::MigrationDirectivesStrippedLog, "MigrationDirectivesStrippedLog", "migration_directives_stripped", 0xBD74B3E3u, kRaw, kLogs,
        {text("directives", "directives")}),
    row(EventId::MigrationFailure, "MigrationFailure", "MIGRATION_FAILURE", 0x66BBFD68u, kCounter, kMetrics),
    row(EventId::MigrationFailureCategoryEvent, "MigrationFailureCategoryEvent", "MIGRATION_FAILURE_CATEGORY", 0x91B515D7u, kCounter, kMetrics,
        {enumeration(FieldType::FailureCategory, "category", "category", "FailureCategory")}),
    row(EventId::MigrationFailureCategoryLog, "MigrationFailureCategoryLog", "migration_failure_category", 0xDA378D11u, kRaw, kLogs,
        {text("category", "category"), text("detail", "detail")}),
    row(EventId::InvalidBannerMessageFailure, "InvalidBannerMessageFailure", "INVALID_BANNER_MESSAGE_FAILURE", 0x5E20A923u, kCounter, kMetrics),
    row(EventId::BannerMessageReceivedInvalidEchoFormat, "BannerMessageReceivedInvalidEchoFormat", "banner_message_received_invalid_echo_format", 0x82F759FAu, kRaw, kLogs),
    row(EventId::BannerMessageReceivedChecksumFailed, "BannerMessageReceivedChecksumFailed", "banner_message_received_checksum_failed", 0xBCF1517Eu, kRaw, kLogs),
    row(EventId::BannerMessageEmptyMessage, "BannerMessageEmptyMessage", "banner_message_empty_message", 0xF95C8134u, kRaw, kLogs),
    row(EventId::SamlInvalidChallengeFailure, "SamlInvalidChallengeFailure", "SAML_INVALID_CHALLENGE_FAILURE", 0x91A7FC5Au, kCounter, kMetrics),
    row(EventId::SamlInvalidUrlFailure, "SamlInvalidUrlFailure", "SAML_INVALID_URL_FAILURE", 0xE3E0131Cu, kCounter, kMetrics),
    row(EventId::SamlAssertionTooLongFailure, "SamlAssertionTooLongFailure", "SAML_ASSERTION_TOO_LONG_FAILURE", 0x41EB7AFCu, kCounter, kMetrics),
    row(EventId::SamlClientTimeoutError, "SamlClientTimeoutError", "SAML_CLIENT_TIMEOUT_ERROR", 0x26C345D5u, kCounter, kMetrics),
    row(EventId::SamlPortInUseFailure, "SamlPortInUseFailure", "SAML_PORT_IN_USE_FAILURE", 0x02E48918u, kCounter, kMetrics),
    row(EventId::SamlUnableStartBrowserFailure, "SamlUnableStartBrowserFailure", "SAML_UNABLE_START_BROWSER_FAILURE", 0x13732F78u, kCounter, kMetrics),
    row(EventId::SamlReadAssertionFailure, "SamlReadAssertionFailure", "SAML_READ_ASSERTION_FAILURE", 0x1E70AE65u, kCounter, kMetrics),
    row(EventId::SamlUncategorizedError, "SamlUncategorizedError", "SAML_UNCATEGORIZED_ERROR", 0x850937E2u, kCounter, kMetrics),
    row(EventId::SamlLoginStartTimeout, "SamlLoginStartTimeout", "SAML_LOGIN_START_TIMEOUT", 0xF6210682u, kCounter, kMetrics),
    row(EventId::ConfigParserDivergenceFailure, "ConfigParserDivergenceFailure", "CONFIG_PARSER_DIVERGENCE_FAILURE", 0xEE47B71Cu, kCounter, kMetrics),
    row(EventId::ConfigParserDivergenceLog, "ConfigParserDivergenceLog", "config_parser_divergence", 0xEA48DE9Fu, kRaw, kLogs,
        {text("details", "details")}),
    row(EventId::ConfigDoubleDashStripped, "ConfigDoubleDashStripped", "CONFIG_DOUBLE_DASH_STRIPPED", 0x33C585E7u, kCounter, kMetrics),
    row(EventId::ConfigInlineTagNormalized, "ConfigInlineTagNormalized", "CONFIG_INLINE_TAG_NORMALIZED", 0xE5819872u, kCounter, kMetrics),
    row(EventId::SqlitePageUsagePercentage, "SqlitePageUsagePercentage", "SQLITE_PAGE_USAGE_PERCENTAGE", 0xCD123AF5u, kStats, kMetrics,
        {f64("usage_percent", "usagePercent")}),
    row(EventId::LogDiskUsage, "LogDiskUsage", "LOG_DISK_USAGE", 0xEB373AC7u, kStats, kMetrics,
        {f64("usage_bytes", "usageBytes")}),
    row(EventId::DiagnosticLogSendError, "DiagnosticLogSendError", "DIAGNOSTIC_LOG_SEND_ERROR", 0x850BB158u, kCounter, kMetrics),
    row(EventId::DiagnosticLogSendErrorLog, "DiagnosticLogSendErrorLog", "diagnostic_log_send_error", 0xE4FB9D09u, kRaw, kLogs,
        {text("detail", "detail")}),
    row(EventId::ConnectFailure, "ConnectFailure", "CONNECT_FAILURE", 0x77D972AAu, kCounter, kMetrics),
    row(EventId::ConnectError, "ConnectError", "CONNECT_ERROR", 0x3C77EB80u, kCounter, kMetrics),
    row(EventId::DisconnectFailure, "DisconnectFailure", "DISCONNECT_FAILURE", 0xAB5584D9u, kCounter, kMetrics),
    row(EventId::DisconnectError, "DisconnectError", "DISCONNECT_ERROR", 0xC214DE7Eu, kCounter, kMetrics),
    row(EventId::DisconnectAllError, "DisconnectAllError", "DISCONNECT_ALL_ERROR", 0x58E5E62Au, kCounter, kMetrics),
    row(EventId::DisconnectAllFailure, "DisconnectAllFailure", "DISCONNECT_ALL_FAILURE", 0x5D803EE6u, kCounter, kMetrics),
    row(EventId::SamlFailure, "SamlFailure", "SAML_FAILURE", 0x7BA03770u, kCounter, kMetrics),
    row(EventId::SamlFailureLog, "SamlFailureLog", "saml_failure", 0x17E41C36u, kRaw, kLogs,
        {text("error_detail", "errorDetail")}),
    row(EventId::TlsHandshakeError, "TlsHandshakeError", "TLS_HANDSHAKE_ERROR", 0x6FC5FED1u, kCounter, kMetrics),
    row(EventId::TlsHandshakeErrorLog, "TlsHandshakeErrorLog", "tls_handshake_error", 0x5EE5439Au, kRaw, kLogs,
        {text("tls_error_code", "tlsErrorCode"),
         text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion"),
         text("auth_type", "authType")}),
    row(EventId::RsaKeyCrtParamsInvalid, "RsaKeyCrtParamsInvalid", "RSA_KEY_CRT_PARAMS_INVALID", 0xA9BA75FEu, kCounter, kMetrics),
    row(EventId::RsaKeyCrtParamsInvalidLog, "RsaKeyCrtParamsInvalidLog", "rsa_key_crt_params_invalid", 0x1BB87B25u, kRaw, kLogs,
        {text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion"),
         text("auth_type", "authType")}),
    row(EventId::ServerIpTamperedError, "ServerIpTamperedError", "SERVER_IP_TAMPERED_ERROR", 0xAC8A0599u, kCounter, kMetrics),
    row(EventId::ServerIpTamperedLog, "ServerIpTamperedLog", "server_ip_tampered", 0x12674E69u, kRaw, kLogs,
        {text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion"),
         text("auth_type", "authType"),
         text("error_detail", "errorDetail")}),
    row(EventId::DnsWatchdogDriftDetected, "DnsWatchdogDriftDetected", "DNS_WATCHDOG_DRIFT_DETECTED", 0xF97716C2u, kCounter, kMetrics),
    row(EventId::DnsWatchdogFixError, "DnsWatchdogFixError", "DNS_WATCHDOG_FIX_ERROR", 0xF6F88688u, kCounter, kMetrics),
    row(EventId::DnsWatchdogFallbackDriftDetected, "DnsWatchdogFallbackDriftDetected", "DNS_WATCHDOG_FALLBACK_DRIFT_DETECTED", 0xC6A8BFCFu, kCounter, kMetrics),
    row(EventId::DnsWatchdogConfigOnlyDrift, "DnsWatchdogConfigOnlyDrift", "DNS_WATCHDOG_CONFIG_ONLY_DRIFT", 0xFA1341AEu, kCounter, kMetrics),
    row(EventId::DnsWatchdogDigOnlyDrift, "DnsWatchdogDigOnlyDrift", "DNS_WATCHDOG_DIG_ONLY_DRIFT", 0x1C3B7DC4u, kCounter, kMetrics),
    row(EventId::DnsScriptRejected, "DnsScriptRejected", "DNS_SCRIPT_REJECTED", 0xA0377BB4u, kCounter, kMetrics),
    row(EventId::DnsScriptRejectedLog, "DnsScriptRejectedLog", "dns_script_rejected", 0x144A416Au, kRaw, kLogs,
        {enumeration(FieldType::DnsScriptRejectionReason, "reason", "reason", "Reason"),
         enumeration(FieldType::DnsScriptRejectionTarget, "target", "target", "Target"),
         enumeration(FieldType::DnsScriptName, "script", "script", "Script")}),
    row(EventId::LocalNetworkCidrChanged, "LocalNetworkCidrChanged", "LOCAL_NETWORK_CIDR_CHANGED", 0xD19A1AC8u, kCounter, kMetrics),
    row(EventId::Ipv6ExcludeReconnect, "Ipv6ExcludeReconnect", "IPV6_EXCLUDE_RECONNECT", 0x69C8630Du, kCounter, kMetrics),
    row(EventId::Ipv6ExcludeReconnectFailure, "Ipv6ExcludeReconnectFailure", "IPV6_EXCLUDE_RECONNECT_FAILURE", 0x2254D6EAu, kCounter, kMetrics),
    row(EventId::LocalNetworkCidrEmptyError, "LocalNetworkCidrEmptyError", "LOCAL_NETWORK_CIDR_EMPTY_ERROR", 0xF55E746Cu, kCounter, kMetrics),
    row(EventId::IpcCallerValidationFailure, "IpcCallerValidationFailure", "IPC_CALLER_VALIDATION_FAILURE", 0xE552F2CDu, kCounter, kMetrics),
    row(EventId::IpcCallerValidationTime, "IpcCallerValidationTime", "IPC_CALLER_VALIDATION_TIME_MS", 0x45D12A14u, kStats, kMetrics,
        {f64("duration_ms", "durationMs")}),
    row(EventId::IpcCallTotal, "IpcCallTotal", "IPC_CALL_TOTAL", 0xD419077Cu, kCounter, kMetrics,
        {enumeration(FieldType::ApiName, "api", "api", "Api"),
         enumeration(FieldType::CallKind, "call_kind", "callKind", "CallKind")}),
    row(EventId::IpcCallFailure, "IpcCallFailure", "IPC_CALL_FAILURE", 0x61AA10F0u, kCounter, kMetrics,
        {enumeration(FieldType::ApiName, "api", "api", "Api"),
         enumeration(FieldType::CallKind, "call_kind", "callKind", "CallKind")}),
    row(EventId::IpcCallTime, "IpcCallTime", "IPC_CALL_TIME_MS", 0xC129C829u, kStats, kMetrics,
        {f64("duration_ms", "durationMs"),
         enumeration(FieldType::ApiName, "api", "api", "Api"),
         enumeration(FieldType::CallKind, "call_kind", "callKind", "CallKind")}),
    row(EventId::NamedPipeConnectFailure, "NamedPipeConnectFailure", "NAMED_PIPE_CONNECT_FAILURE", 0x65852CCEu, kCounter, kMetrics),
    row(EventId::NamedPipeAcceptFailure, "NamedPipeAcceptFailure", "NAMED_PIPE_ACCEPT_FAILURE", 0x9F01232Cu, kCounter, kMetrics),
    row(EventId::LocalNetworkBlocked, "LocalNetworkBlocked", "LOCAL_NETWORK_BLOCKED", 0xCD4B4283u, kCounter, kMetrics),
    row(EventId::LanInterfacesInfo, "LanInterfacesInfo", "lan_interfaces_info", 0xFF6DBFAAu, kRaw, kLogs,
        {text("interfaces", "interfaces")}),
    row(EventId::NonLanInterfacesInfo, "NonLanInterfacesInfo", "non_lan_interfaces_info", 0x3A95C0BAu, kRaw, kLogs,
        {text("interfaces", "interfaces")}),
    row(EventId::TapInstallFailed, "TapInstallFailed", "TAP_INSTALL_FAILED", 0x26F3D19Cu, kStats, kMetrics,
        {f64("failed", "failed")}),
    row(EventId::TapInstallFailedLog, "TapInstallFailedLog", "tap_install_failed", 0x66BC638Au, kRaw, kLogs,
        {text("detail", "detail")}),
    row(EventId::TapDriverInstallFailure, "TapDriverInstallFailure", "TAP_DRIVER_INSTALL_FAILURE", 0x828E95ADu, kStats, kMetrics,
        {f64("failed", "failed")}),
    row(EventId::TapDriverInstallFailureLog, "TapDriverInstallFailureLog", "tap_driver_install_failure", 0x89F2A881u, kRaw, kLogs,
        {text("detail", "detail")}),
    row(EventId::TapRenameExhaustedLog, "TapRenameExhaustedLog", "tap_rename_exhausted", 0x4EF15EF4u, kRaw, kLogs,
        {text("from_name", "fromName"),
         text("start_number", "startNumber"),
         text("adapter_state", "adapterState")}),
    row(EventId::MultiEndpointMaxConnException, "MultiEndpointMaxConnException", "MULTI_ENDPOINT_MAX_CONN_EXCEPTION", 0xED9337DCu, kCounter, kMetrics),
    row(EventId::MultiEndpointConflictingRouteException, "MultiEndpointConflictingRouteException", "MULTI_ENDPOINT_CONFLICTING_ROUTE_EXCEPTION", 0x4BA295D9u, kCounter, kMetrics),
    row(EventId::MultiEndpointConcurrentConnCount, "MultiEndpointConcurrentConnCount", "MULTI_ENDPOINT_CONCURRENT_CONN_COUNT", 0xCD69ABDEu, kStats, kMetrics,
        {f64("count", "count")}),
    row(EventId::MultiEndpointConnProfilesCount, "MultiEndpointConnProfilesCount", "MULTI_ENDPOINT_CONN_PROFILES_COUNT", 0x2BD93641u, kStats, kMetrics,
        {f64("count", "count")}),
    row(EventId::Ipv4TransportConnectionCount, "Ipv4TransportConnectionCount", "IPV4_TRANSPORT_CONNECTION_COUNT", 0xE0D350A5u, kCounter, kMetrics),
    row(EventId::Ipv6TransportConnectionCount, "Ipv6TransportConnectionCount", "IPV6_TRANSPORT_CONNECTION_COUNT", 0xE3B8AA9Fu, kCounter, kMetrics),
    row(EventId::Ipv4OnlyPayloadConnectionCount, "Ipv4OnlyPayloadConnectionCount", "IPV4_ONLY_PAYLOAD_CONNECTION_COUNT", 0x7A2D4CA1u, kCounter, kMetrics),
    row(EventId::Ipv6OnlyPayloadConnectionCount, "Ipv6OnlyPayloadConnectionCount", "IPV6_ONLY_PAYLOAD_CONNECTION_COUNT", 0x67E29D03u, kCounter, kMetrics),
    row(EventId::DualStackPayloadConnectionCount, "DualStackPayloadConnectionCount", "DUAL_STACK_PAYLOAD_CONNECTION_COUNT", 0xB1485402u, kCounter, kMetrics),
    row(EventId::Ipv4ServerIpMappedToIpv6, "Ipv4ServerIpMappedToIpv6", "IPV4_SERVER_IP_MAPPED_TO_IPV6", 0xF4406DBFu, kCounter, kMetrics),
    row(EventId::LumetraAnalyticsPublishError, "LumetraAnalyticsPublishError", "LUMETRA_ANALYTICS_PUBLISH_ERROR", 0x7BCB4BB6u, kStats, kMetrics,
        {f64("failed", "failed")}),
    row(EventId::LumetraAnalyticsPublishErrorByCategory, "LumetraAnalyticsPublishErrorByCategory", "LUMETRA_ANALYTICS_PUBLISH_ERROR_BY_CATEGORY", 0x6ABA100Cu, kCounter, kMetrics,
        {enumeration(FieldType::LqPublishErrorCategory, "category", "category", "ErrorCategory")}),
    row(EventId::SorvaneCredentialVendError, "SorvaneCredentialVendError", "SORVANE_CREDENTIAL_VEND_ERROR", 0xAC44C777u, kCounter, kMetrics),
    row(EventId::SorvaneCall, "SorvaneCall", "SORVANE_CALL", 0x06A3DF37u, kCounter, kMetrics,
        {enumeration(FieldType::SorvaneOperation, "operation", "operation", "SorvaneOperation")}),
    row(EventId::ProfileAdded, "ProfileAdded", "profile_added", 0x3C6B0F39u, kRaw, kLogs,
        {text("profile_id", "profileId"),
         text("auth_type", "authType"),
         text("config_version", "configVersion")}),
    row(EventId::ProfileDeleted, "ProfileDeleted", "profile_deleted", 0x388590AFu, kRaw, kLogs,
        {text("profile_id", "profileId")}),
    row(EventId::ConnectionSuccess, "ConnectionSuccess", "connection_success", 0x140A3991u, kRaw, kLogs,
        {text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion"),
         text("auth_type", "authType")}),
    row(EventId::ConnectionStartTime, "ConnectionStartTime", "connection_start_time", 0x82D7B031u, kRaw, kLogs,
        {text("endpoint_id", "endpointId"), text("endpoint_region", "endpointRegion")}),
    row(EventId::ConnectionEndTime, "ConnectionEndTime", "connection_end_time", 0xE34A6F95u, kRaw, kLogs,
        {text("endpoint_id", "endpointId"), text("endpoint_region", "endpointRegion")}),
    row(EventId::ConnectionBytesSent, "ConnectionBytesSent", "connection_bytes_sent", 0xE583A2EBu, kRaw, kLogs,
        {text("bytes_sent", "bytesSent")}),
    row(EventId::ConnectionBytesReceived, "ConnectionBytesReceived", "connection_bytes_received", 0x53BB76EEu, kRaw, kLogs,
        {text("bytes_received", "bytesReceived")}),
    row(EventId::AnalyticEventFailedToSend, "AnalyticEventFailedToSend", "analytic_event_failed_to_send", 0xF1D91935u, kRaw, kLogs,
        {text("event_name", "eventName"), text("error", "error")}),
    row(EventId::LqPublishFailureLog, "LqPublishFailureLog", "lq_publish_failure", 0xF342152Eu, kGrouped, kLogs,
        {enumeration(FieldType::LqPublishErrorCategory, "category", "category", "ErrorCategory"),
         enumeration(FieldType::LqPublishOperation, "operation", "operation", "Operation"),
         text("error_code", "errorCode"),
         text("http_status", "httpStatus"),
         text("has_request_id", "hasRequestId"),
         text("region", "region")}),
    row(EventId::MetricsCredentialVendFailureLog, "MetricsCredentialVendFailureLog", "metrics_credential_vend_failure", 0xF6EE4E57u, kGrouped, kLogs,
        {enumeration(FieldType::LqPublishErrorCategory, "category", "category", "ErrorCategory"),
         enumeration(FieldType::LqPublishOperation, "operation", "operation", "Operation"),
         text("error_code", "errorCode"),
         text("http_status", "httpStatus"),
         text("has_request_id", "hasRequestId"),
         text("region", "region")}),
    row(EventId::LocalNetworkCidrs, "LocalNetworkCidrs", "local_network_cidrs", 0x85D04925u, kRaw, kLogs,
        {text("cidrs", "cidrs"), text("included", "included"), text("excluded", "excluded")}),
    row(EventId::ApplicationCrashDetected, "ApplicationCrashDetected", "APPLICATION_CRASH_DETECTED", 0xAE18D6F5u, kCounter, kMetrics),
    row(EventId::OvpnThreadCrashDetected, "OvpnThreadCrashDetected", "OVPN_THREAD_CRASH_DETECTED", 0x77A9C095u, kCounter, kMetrics),
    row(EventId::ApplicationCrashDetectedGui, "ApplicationCrashDetectedGui", "APPLICATION_CRASH_DETECTED_GUI", 0x84FAB229u, kCounter, kMetrics),
    row(EventId::ApplicationCrashDetectedGuiJs, "ApplicationCrashDetectedGuiJs", "APPLICATION_CRASH_DETECTED_GUI_JS", 0xDC52BD8Du, kCounter, kMetrics),
    row(EventId::ApplicationCrashDetectedCli, "ApplicationCrashDetectedCli", "APPLICATION_CRASH_DETECTED_CLI", 0x18F3B3EDu, kCounter, kMetrics),
    row(EventId::ApplicationCrashLog, "ApplicationCrashLog", "application_crash", 0x347C17A5u, kRaw, kLogs,
        {text("process", "process"), text("message", "message")}),
    row(EventId::OvpnThreadCrashLog, "OvpnThreadCrashLog", "ovpn_thread_crash", 0x39268451u, kRaw, kLogs,
        {text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion"),
         text("auth_type", "authType"),
         text("message", "message")}),
    row(EventId::CrashRecoveryCleanupActed, "CrashRecoveryCleanupActed", "CRASH_RECOVERY_CLEANUP_ACTED", 0xA5575B95u, kCounter, kMetrics),
    row(EventId::DaemonMemoryUsageLog, "DaemonMemoryUsageLog", "daemon_memory_usage", 0xD4166CBCu, kRaw, kLogs,
        {text("usage_bytes", "usageBytes"),
         text("delta_bytes", "deltaBytes"),
         text("interval_secs", "intervalSecs")}),
    row(EventId::ConnectionDroppedDuringOpenVpnCallback, "ConnectionDroppedDuringOpenVpnCallback", "CONNECTION_DROPPED_DURING_OPENVPN_CALLBACK", 0xEA5C3077u, kCounter, kMetrics),
    row(EventId::ConnectionDroppedDuringOpenVpnCallbackLog, "ConnectionDroppedDuringOpenVpnCallbackLog", "connection_dropped_during_openvpn_callback", 0xF256077Fu, kGrouped, kLogs,
        {text("message_type", "messageType")}),
    row(EventId::IpForwardingAlreadyEnabled, "IpForwardingAlreadyEnabled", "IP_FORWARDING_ALREADY_ENABLED", 0x75B57F9Eu, kCounter, kMetrics,
        {enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily")}),
    row(EventId::IpForwardingAlreadyEnabledLog, "IpForwardingAlreadyEnabledLog", "ip_forwarding_already_enabled", 0x9C73F1C1u, kGrouped, kLogs,
        {enumeration(FieldType::AddressFamily, "address_family", "addressFamily", "AddressFamily")}),
    row(EventId::ConnectionFatalErrorLog, "ConnectionFatalErrorLog", "connection_fatal_error", 0x542C8B06u, kRaw, kLogs,
        {text("error_domain", "errorDomain"),
         text("error_detail", "errorDetail"),
         text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion"),
         text("auth_type", "authType"),
         text("connection_stage", "connectionStage"),
         text("error_category", "errorCategory")}),
    row(EventId::ConnectionNonFatalErrorLog, "ConnectionNonFatalErrorLog", "connection_non_fatal_error", 0x3D46A40Bu, kRaw, kLogs,
        {text("error_domain", "errorDomain"),
         text("error_detail", "errorDetail"),
         text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion"),
         text("auth_type", "authType"),
         text("stop_requested", "stopRequested"),
         text("error_category", "errorCategory")}),
    row(EventId::PostureConfigurationError, "PostureConfigurationError", "POSTURE_CONFIGURATION_ERROR", 0x742DC25Fu, kCounter, kMetrics),
    row(EventId::PostureConfigurationErrorLog, "PostureConfigurationErrorLog", "posture_configuration_error", 0x3244E957u, kRaw, kLogs,
        {text("reason", "reason")}),
    row(EventId::PostureChallengeError, "PostureChallengeError", "POSTURE_CHALLENGE_ERROR", 0xCBF8F17Fu, kCounter, kMetrics),
    row(EventId::PostureChallengeErrorLog, "PostureChallengeErrorLog", "posture_challenge_error", 0xFD96A7BCu, kRaw, kLogs,
        {text("reason", "reason")}),
    row(EventId::PostureAgentIpcFailure, "PostureAgentIpcFailure", "POSTURE_AGENT_IPC_FAILURE", 0xBF2351ACu, kCounter, kMetrics),
    row(EventId::PostureAgentIpcFailureLog, "PostureAgentIpcFailureLog", "posture_agent_ipc_failure", 0x6B27C81Cu, kGrouped, kLogs,
        {text("reason", "reason")}),
    row(EventId::PostureResponseSendFailure, "PostureResponseSendFailure", "POSTURE_RESPONSE_SEND_FAILURE", 0xA513CAA2u, kCounter, kMetrics),
    row(EventId::PostureResponseSendFailureLog, "PostureResponseSendFailureLog", "posture_response_send_failure", 0xDCE2B01Cu, kRaw, kLogs,
        {text("reason", "reason")}),
    row(EventId::PostureRefreshFailure, "PostureRefreshFailure", "POSTURE_REFRESH_FAILURE", 0x908A2A82u, kCounter, kMetrics),
    row(EventId::PostureRefreshFailureLog, "PostureRefreshFailureLog", "posture_refresh_failure", 0x583E1B21u, kRaw, kLogs,
        {text("reason", "reason")}),
    row(EventId::PostureRejectedError, "PostureRejectedError", "POSTURE_REJECTED_ERROR", 0xDFED6E62u, kCounter, kMetrics),
    row(EventId::PostureRejectedErrorLog, "PostureRejectedErrorLog", "posture_rejected_error", 0x749C71DAu, kRaw, kLogs,
        {text("trigger", "trigger")}),
    row(EventId::PostureAttempts, "PostureAttempts", "POSTURE_ATTEMPTS", 0x656C278Bu, kCounter, kMetrics),
    row(EventId::PostureRefreshCachedTokenSent, "PostureRefreshCachedTokenSent", "POSTURE_REFRESH_CACHED_TOKEN_SENT", 0x5BF47FD7u, kCounter, kMetrics),
    row(EventId::PostureRefreshCacheExpired, "PostureRefreshCacheExpired", "POSTURE_REFRESH_CACHE_EXPIRED", 0x7AC747C6u, kCounter, kMetrics),
    row(EventId::AgentStart, "AgentStart", "AGENT_START", 0x2C78EA29u, kCounter, kMetrics),
    row(EventId::AgentStartupFailure, "AgentStartupFailure", "AGENT_STARTUP_FAILURE", 0xAAA95D61u, kCounter, kMetrics),
    row(EventId::AgentAlreadyRunning, "AgentAlreadyRunning", "AGENT_ALREADY_RUNNING", 0xD73F2128u, kCounter, kMetrics),
    row(EventId::AgentStartupFailureLog, "AgentStartupFailureLog", "agent_startup_failure", 0xE867F299u, kRaw, kLogs,
        {enumeration(FieldType::AgentStartupStage, "failure_stage", "failureStage", "Stage"),
         text("error_detail", "errorDetail")}),
    row(EventId::CollectPostureLatency, "CollectPostureLatency", "COLLECT_POSTURE_LATENCY_MS", 0x75D696B5u, kStats, kMetrics,
        {enumeration(FieldType::PostureProviderName, "provider", "provider", "Provider"),
         f64("duration_ms", "durationMs")}),
    row(EventId::PostureCollectionRoundtripMs, "PostureCollectionRoundtripMs", "POSTURE_COLLECTION_ROUNDTRIP_MS", 0xD5D78264u, kStats, kMetrics,
        {f64("duration_ms", "durationMs")}),
    row(EventId::CollectPostureFailure, "CollectPostureFailure", "COLLECT_POSTURE_FAILURE", 0x536A65EAu, kStats, kMetrics,
        {enumeration(FieldType::PostureProviderName, "provider", "provider", "Provider"),
         f64("value", "value")}),
    row(EventId::CollectPostureErrorLog, "CollectPostureErrorLog", "collect_posture_error", 0x831ACAB9u, kRaw, kLogs,
        {enumeration(FieldType::PostureProviderName, "provider", "provider", "Provider"),
         text("error_code", "errorCode"),
         text("error_details", "errorDetails")}),
    row(EventId::CollectPostureProviderUnavailable, "CollectPostureProviderUnavailable", "COLLECT_POSTURE_PROVIDER_UNAVAILABLE_ERROR", 0x9DFDA89Eu, kCounter, kMetrics,
        {enumeration(FieldType::PostureProviderName, "provider", "provider", "Provider")}),
    row(EventId::CollectPostureProviderUnavailableLog, "CollectPostureProviderUnavailableLog", "collect_posture_provider_unavailable", 0x2184ADE3u, kRaw, kLogs,
        {enumeration(FieldType::PostureProviderName, "provider", "provider", "Provider"),
         text("error_details", "errorDetails")}),
    row(EventId::CollectPosturePermissionDenied, "CollectPosturePermissionDenied", "COLLECT_POSTURE_PERMISSION_DENIED_ERROR", 0x65B1071Eu, kCounter, kMetrics,
        {enumeration(FieldType::PostureProviderName, "provider", "provider", "Provider")}),
    row(EventId::CollectPosturePermissionDeniedLog, "CollectPosturePermissionDeniedLog", "collect_posture_permission_denied", 0x729C4028u, kRaw, kLogs,
        {enumeration(FieldType::PostureProviderName, "provider", "provider", "Provider"),
         text("error_details", "errorDetails")}),
    row(EventId::PostureAgentSpawnFailure, "PostureAgentSpawnFailure", "POSTURE_AGENT_SPAWN_FAILURE", 0x85109732u, kCounter, kMetrics),
    row(EventId::PostureAgentSpawnFailureLog, "PostureAgentSpawnFailureLog", "posture_agent_spawn_failure", 0xF0C7A382u, kRaw, kLogs,
        {text("reason", "reason"), text("error", "error")}),
    row(EventId::ApplicationCrashDetectedAgent, "ApplicationCrashDetectedAgent", "APPLICATION_CRASH_DETECTED_AGENT", 0x5E46BFF8u, kCounter, kMetrics),
    row(EventId::AutoUpdateStartFailure, "AutoUpdateStartFailure", "AUTO_UPDATE_START_FAILURE", 0xF97DEC51u, kCounter, kMetrics),
    row(EventId::AutoUpdateStartFailureLog, "AutoUpdateStartFailureLog", "auto_update_start_failure", 0x32A24B29u, kRaw, kLogs,
        {text("reason", "reason")}),
    row(EventId::ConnectionTransportError, "ConnectionTransportError", "CONNECTION_TRANSPORT_ERROR", 0x0F81497Du, kCounter, kMetrics),
    row(EventId::ConnectionTransportErrorLog, "ConnectionTransportErrorLog", "connection_transport_error", 0xF8C21FA9u, kGrouped, kLogs,
        {text("error_code", "errorCode"),
         text("endpoint_id", "endpointId"),
         text("endpoint_region", "endpointRegion"),
         text("auth_type", "authType")}),
    row(EventId::AgentCallerValidationFailure, "AgentCallerValidationFailure", "AGENT_CALLER_VALIDATION_FAILURE", 0x4D4C69EFu, kCounter, kMetrics,
        {enumeration(FieldType::CallerValidationFailureReason, "reason", "reason", "Reason")}),
    row(EventId::PosturePeerRejected, "PosturePeerRejected", "POSTURE_PEER_REJECTED", 0x9B4B2205u, kCounter, kMetrics),
    row(EventId::PosturePeerRejectedLog, "PosturePeerRejectedLog", "posture_peer_rejected", 0x78596EADu, kRaw, kLogs,
        {text("reason", "reason")}),
}};

constexpr bool rows_in_id_order() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "catalogue rows must follow EventId order");

}  // namespace

std::span<const CatalogueEntry, kEventCount> catalogue() { return kCatalogue; }

const CatalogueEntry& catalogue_entry(EventId id) { return kCatalogue[static_cast<std::size_t>(id)]; }

std::string debug_string(MetricAggregation aggregation) {
  switch (aggregation) {
    case MetricAggregation::Counter: return "Counter";
    case MetricAggregation::Stats: return "Stats";
    case MetricAggregation::GroupedAnalytics: return "GroupedAnalytics";
    case MetricAggregation::RawAnalytics: return "RawAnalytics";
  }
  return "Unknown";
}

std::string debug_string(MetricDestination destination) {
  return destination == MetricDestination::LumetraMetrics ? "LumetraMetrics" : "LumetraLogs";
}

std::optional<MetricEvent> MetricEvent::from_name(std::string_view name) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.field_count == 0 && entry.name == name) return MetricEvent(entry.id);
  }
  return std::nullopt;
}

double MetricEvent::value() const noexcept {
  const CatalogueEntry& s = entry();
  if (s.value_field >= 0) {
    if (const double* v = std::get_if<double>(&fields_[static_cast<std::size_t>(s.value_field)])) return *v;
  }
  return s.aggregation == MetricAggregation::Counter ? 1.0 : 0.0;
}

std::string debug_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // The shortest round-trip digits, then laid out by hand: decimal notation
  // for magnitudes in [1e-4, 1e16), exponential notation otherwise.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out = value < 0 ? "-" : "";
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e16) {
    if (exponent >= 0) {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

std::string debug_string(const MetricEvent& event) {
  const CatalogueEntry& entry = event.entry();
  std::string out(entry.identifier);
  if (entry.field_count == 0) return out;
  out += " { ";
  const auto fields = entry.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i].name;
    out += ": ";
    const FieldValue& v = event.fields()[i];
    if (const double* d = std::get_if<double>(&v)) {
      out += debug_number(*d);
    } else if (const std::string* s = std::get_if<std::string>(&v)) {
      out += logging::debug_quote(*s);
    } else {
      out += dimensions::value_name(std::get<dimensions::EnumValue>(v));
    }
  }
  out += " }";
  return out;
}

// ---- Factories ---------------------------------------------------------------

MetricEvent MetricEvent::ConnectionInitTime(double duration_ms) {
  return make(EventId::ConnectionInitTime, duration_ms);
}

MetricEvent MetricEvent::ConnectionStopTime(double duration_ms) {
  return make(EventId::ConnectionStopTime, duration_ms);
}

MetricEvent MetricEvent::TunnelProvisioningTime(double duration_ms) {
  return make(EventId::TunnelProvisioningTime, duration_ms);
}

MetricEvent MetricEvent::ConnectionDuration(double duration_secs) {
  return make(EventId::ConnectionDuration, duration_secs);
}

MetricEvent MetricEvent::CrmRouteChangeDetected(AddressFamily address_family) {
  return make(EventId::CrmRouteChangeDetected, dimensions::enum_value(address_family));
}

MetricEvent MetricEvent::CrmEnabled() { return MetricEvent(EventId::CrmEnabled); }

MetricEvent MetricEvent::CrmNonCompliantRoutesDetected(AddressFamily address_family) {
  return make(EventId::CrmNonCompliantRoutesDetected, dimensions::enum_value(address_family));
}

MetricEvent MetricEvent::CrmMissedVpnRoutesDetected(AddressFamily address_family) {
  return make(EventId::CrmMissedVpnRoutesDetected, dimensions::enum_value(address_family));
}

MetricEvent MetricEvent::CrmScanTime(double duration_ms, AddressFamily address_family) {
  return make(EventId::CrmScanTime, duration_ms, dimensions::enum_value(address_family));
}

MetricEvent MetricEvent::CrmConnectedEventProcessingTime(double duration_ms) {
  return make(EventId::CrmConnectedEventProcessingTime, duration_ms);
}

MetricEvent MetricEvent::CrmFatalError() { return MetricEvent(EventId::CrmFatalError); }

MetricEvent MetricEvent::CrmNonFatalError() { return MetricEvent(EventId::CrmNonFatalError); }

MetricEvent MetricEvent::CrmRoutingTableSnapshotFailed() { return MetricEvent(EventId::CrmRoutingTableSnapshotFailed); }

MetricEvent MetricEvent::CrmProcessMessageUnhandledError() { return MetricEvent(EventId::CrmProcessMessageUnhandledError); }

MetricEvent MetricEvent::CrmEventDispatcherExtraordinaryScan() { return MetricEvent(EventId::CrmEventDispatcherExtraordinaryScan); }

MetricEvent MetricEvent::CrmEventDispatcherOverflow() { return MetricEvent(EventId::CrmEventDispatcherOverflow); }

MetricEvent MetricEvent::CrmInitErrorsMissingRequiredParameter() { return MetricEvent(EventId::CrmInitErrorsMissingRequiredParameter); }

MetricEvent MetricEvent::CrmInitErrorsOvpnMessageParsingError() { return MetricEvent(EventId::CrmInitErrorsOvpnMessageParsingError); }

MetricEvent MetricEvent::CrmScanErrorsScanFailedToReadRoutingTable() { return MetricEvent(EventId::CrmScanErrorsScanFailedToReadRoutingTable); }

MetricEvent MetricEvent::CrmScanErrorsScanFailedToFixConflictingRoute() { return MetricEvent(EventId::CrmScanErrorsScanFailedToFixConflictingRoute); }

MetricEvent MetricEvent::CrmScanErrorsScanFailedToFixMissingVpnRoute() { return MetricEvent(EventId::CrmScanErrorsScanFailedToFixMissingVpnRoute); }

MetricEvent MetricEvent::CrmValidateErrorsStartRouteMonitoringFailed() { return MetricEvent(EventId::CrmValidateErrorsStartRouteMonitoringFailed); }

MetricEvent MetricEvent::CrmValidateErrorsValidateFailedToFixConflictingRoute() { return MetricEvent(EventId::CrmValidateErrorsValidateFailedToFixConflictingRoute); }

MetricEvent MetricEvent::CrmRestoreRoutesFailed() { return MetricEvent(EventId::CrmRestoreRoutesFailed); }

MetricEvent MetricEvent::CrmRestoreRoutesSkipped() { return MetricEvent(EventId::CrmRestoreRoutesSkipped); }

MetricEvent MetricEvent::CrmRouteTableError(std::string route_info, std::string error, std::string phase) {
  return make(EventId::CrmRouteTableError, std::move(route_info), std::move(error), std::move(phase));
}

MetricEvent MetricEvent::CrmFailureLog(std::string error_type, std::string detail) {
  return make(EventId::CrmFailureLog, std::move(error_type), std::move(detail));
}

MetricEvent MetricEvent::CrmFatalNoInterfaceError() { return MetricEvent(EventId::CrmFatalNoInterfaceError); }

MetricEvent MetricEvent::CrmFatalNexthopHasInvalidGatewayError() { return MetricEvent(EventId::CrmFatalNexthopHasInvalidGatewayError); }

MetricEvent MetricEvent::CrmNonCompliantRoutesScanCountCrmEnabled(double count) {
  return make(EventId::CrmNonCompliantRoutesScanCountCrmEnabled, count);
}

MetricEvent MetricEvent::CrmNonCompliantRouteListenerCrmEnabled(double count) {
  return make(EventId::CrmNonCompliantRouteListenerCrmEnabled, count);
}

MetricEvent MetricEvent::CrmScanBackupCountCrmEnabled(double count) {
  return make(EventId::CrmScanBackupCountCrmEnabled, count);
}

MetricEvent MetricEvent::CrmBlockedVpnRoutes(double count, AddressFamily address_family) {
  return make(EventId::CrmBlockedVpnRoutes, count, dimensions::enum_value(address_family));
}

MetricEvent MetricEvent::CrmRestoreRoutesSkippedCount(double count) {
  return make(EventId::CrmRestoreRoutesSkippedCount, count);
}

MetricEvent MetricEvent::RoutesInstalled(double count, AddressFamily address_family, dimensions::RouteKind route_kind) {
  return make(EventId::RoutesInstalled, count, dimensions::enum_value(address_family), dimensions::enum_value(route_kind));
}

MetricEvent MetricEvent::RoutesInstallError(double count, AddressFamily address_family, dimensions::RouteKind route_kind) {
  return make(EventId::RoutesInstallError, count, dimensions::enum_value(address_family), dimensions::enum_value(route_kind));
}

MetricEvent MetricEvent::RouteInstallErrorLog(AddressFamily address_family, dimensions::RouteKind route_kind, std::string route, dimensions::RouteInstallErrorReason reason, std::string error_code, std::string endpoint_id, std::string endpoint_region) {
  return make(EventId::RouteInstallErrorLog, dimensions::enum_value(address_family), dimensions::enum_value(route_kind), std::move(route), dimensions::enum_value(reason), std::move(error_code), std::move(endpoint_id), std::move(endpoint_region));
}

MetricEvent MetricEvent::RoutesSkipped(double count, AddressFamily address_family, dimensions::RouteKind route_kind) {
  return make(EventId::RoutesSkipped, count, dimensions::enum_value(address_family), dimensions::enum_value(route_kind));
}

MetricEvent MetricEvent::RoutesAlreadyExist(double count, AddressFamily address_family, dimensions::RouteKind route_kind) {
  return make(EventId::RoutesAlreadyExist, count, dimensions::enum_value(address_family), dimensions::enum_value(route_kind));
}

MetricEvent MetricEvent::ConnectionCount() { return MetricEvent(EventId::ConnectionCount); }

MetricEvent MetricEvent::ConnectionAttemptCount() { return MetricEvent(EventId::ConnectionAttemptCount); }

MetricEvent MetricEvent::ConnectionAttemptByFrontend(dimensions::FrontendType frontend_type) {
  return make(EventId::ConnectionAttemptByFrontend, dimensions::enum_value(frontend_type));
}

MetricEvent MetricEvent::AppOpen() { return MetricEvent(EventId::AppOpen); }

MetricEvent MetricEvent::AppOpenLog() { return MetricEvent(EventId::AppOpenLog); }

MetricEvent MetricEvent::ClickAppConnect() { return MetricEvent(EventId::ClickAppConnect); }

MetricEvent MetricEvent::ClickAppDisconnect() { return MetricEvent(EventId::ClickAppDisconnect); }

MetricEvent MetricEvent::ClickTrayIcon() { return MetricEvent(EventId::ClickTrayIcon); }

MetricEvent MetricEvent::ClickTrayOpen() { return MetricEvent(EventId::ClickTrayOpen); }

MetricEvent MetricEvent::ClickTrayConnect() { return MetricEvent(EventId::ClickTrayConnect); }

MetricEvent MetricEvent::ClickTrayDisconnect() { return MetricEvent(EventId::ClickTrayDisconnect); }

MetricEvent MetricEvent::ClickTrayQuit() { return MetricEvent(EventId::ClickTrayQuit); }

MetricEvent MetricEvent::ClickSettingsPreferences() { return MetricEvent(EventId::ClickSettingsPreferences); }

MetricEvent MetricEvent::ClickSettingsStatistics() { return MetricEvent(EventId::ClickSettingsStatistics); }

MetricEvent MetricEvent::ClickSettingsProfiles() { return MetricEvent(EventId::ClickSettingsProfiles); }

MetricEvent MetricEvent::ClickSettingsDiagnosticLogs() { return MetricEvent(EventId::ClickSettingsDiagnosticLogs); }

MetricEvent MetricEvent::ClickOtherActions() { return MetricEvent(EventId::ClickOtherActions); }

MetricEvent MetricEvent::ClickSendDiagnosticLogs() { return MetricEvent(EventId::ClickSendDiagnosticLogs); }

MetricEvent MetricEvent::ClickMenuReleaseNotes() { return MetricEvent(EventId::ClickMenuReleaseNotes); }

MetricEvent MetricEvent::ClickMenuTroubleshooting() { return MetricEvent(EventId::ClickMenuTroubleshooting); }

MetricEvent MetricEvent::UntrustedStoreRowsDiscarded() { return MetricEvent(EventId::UntrustedStoreRowsDiscarded); }

MetricEvent MetricEvent::DaemonStart() { return MetricEvent(EventId::DaemonStart); }

MetricEvent MetricEvent::DaemonStartLog() { return MetricEvent(EventId::DaemonStartLog); }

MetricEvent MetricEvent::DeviceInfo(std::string os_version, std::string device_arch, std::string process_arch, std::string total_ram_mb, std::string cpu_cores, std::string locale, std::string uptime_secs) {
  return make(EventId::DeviceInfo, std::move(os_version), std::move(device_arch), std::move(process_arch), std::move(total_ram_mb), std::move(cpu_cores), std::move(locale), std::move(uptime_secs));
}

MetricEvent MetricEvent::ConnectionAttempt(dimensions::FrontendType frontend_type, std::string profile_id, std::string auth_type) {
  return make(EventId::ConnectionAttempt, dimensions::enum_value(frontend_type), std::move(profile_id), std::move(auth_type));
}

MetricEvent MetricEvent::ConnectionStarting(std::string endpoint_id, std::string endpoint_region, std::string auth_type) {
  return make(EventId::ConnectionStarting, std::move(endpoint_id), std::move(endpoint_region), std::move(auth_type));
}

MetricEvent MetricEvent::CrmNonCompliantRoutesDetectedLog(AddressFamily address_family, std::string route_info, std::string endpoint_id, std::string endpoint_region) {
  return make(EventId::CrmNonCompliantRoutesDetectedLog, dimensions::enum_value(address_family), std::move(route_info), std::move(endpoint_id), std::move(endpoint_region));
}

MetricEvent MetricEvent::CrmMissedVpnRoutesDetectedLog(AddressFamily address_family, std::string route_info, std::string endpoint_id, std::string endpoint_region) {
  return make(EventId::CrmMissedVpnRoutesDetectedLog, dimensions::enum_value(address_family), std::move(route_info), std::move(endpoint_id), std::move(endpoint_region));
}

MetricEvent MetricEvent::CrmBlockedVpnRouteLog(AddressFamily address_family, std::string vpn_route, std::string local_route, std::string endpoint_id, std::string endpoint_region) {
  return make(EventId::CrmBlockedVpnRouteLog, dimensions::enum_value(address_family), std::move(vpn_route), std::move(local_route), std::move(endpoint_id), std::move(endpoint_region));
}

MetricEvent MetricEvent::ProfileCreateError() { return MetricEvent(EventId::ProfileCreateError); }

MetricEvent MetricEvent::ProfileCreateFailure() { return MetricEvent(EventId::ProfileCreateFailure); }

MetricEvent MetricEvent::ProfileDeleteError() { return MetricEvent(EventId::ProfileDeleteError); }

MetricEvent MetricEvent::ProfileDeleteFailure() { return MetricEvent(EventId::ProfileDeleteFailure); }

MetricEvent MetricEvent::ProfileOpFailureLog(std::string operation, std::string detail) {
  return make(EventId::ProfileOpFailureLog, std::move(operation), std::move(detail));
}

MetricEvent MetricEvent::MigrationSuccess() { return MetricEvent(EventId::MigrationSuccess); }

MetricEvent MetricEvent::MigrationSkipped() { return MetricEvent(EventId::MigrationSkipped); }

MetricEvent MetricEvent::MigrationPartialSuccess() { return MetricEvent(EventId::MigrationPartialSuccess); }

MetricEvent MetricEvent::MigrationProfilesPartialLog(std::string migrated, std::string skipped, std::string total) {
  return make(EventId::MigrationProfilesPartialLog, std::move(migrated), std::move(skipped), std::move(total));
}

MetricEvent MetricEvent::MigrationDirectivesStrippedLog(std::string directives) {
  return make(EventId::MigrationDirectivesStrippedLog, std::move(directives));
}

MetricEvent MetricEvent::MigrationFailure() { return MetricEvent(EventId::MigrationFailure); }

MetricEvent MetricEvent::MigrationFailureCategoryEvent(dimensions::FailureCategory category) {
  return make(EventId::MigrationFailureCategoryEvent, dimensions::enum_value(category));
}

MetricEvent MetricEvent::MigrationFailureCategoryLog(std::string category, std::string detail) {
  return make(EventId::MigrationFailureCategoryLog, std::move(category), std::move(detail));
}

MetricEvent MetricEvent::InvalidBannerMessageFailure() { return MetricEvent(EventId::InvalidBannerMessageFailure); }

MetricEvent MetricEvent::BannerMessageReceivedInvalidEchoFormat() { return MetricEvent(EventId::BannerMessageReceivedInvalidEchoFormat); }

MetricEvent MetricEvent::BannerMessageReceivedChecksumFailed() { return MetricEvent(EventId::BannerMessageReceivedChecksumFailed); }

MetricEvent MetricEvent::BannerMessageEmptyMessage() { return MetricEvent(EventId::BannerMessageEmptyMessage); }

MetricEvent MetricEvent::SamlInvalidChallengeFailure() { return MetricEvent(EventId::SamlInvalidChallengeFailure); }

MetricEvent MetricEvent::SamlInvalidUrlFailure() { return MetricEvent(EventId::SamlInvalidUrlFailure); }

MetricEvent MetricEvent::SamlAssertionTooLongFailure() { return MetricEvent(EventId::SamlAssertionTooLongFailure); }

MetricEvent MetricEvent::SamlClientTimeoutError() { return MetricEvent(EventId::SamlClientTimeoutError); }

MetricEvent MetricEvent::SamlPortInUseFailure() { return MetricEvent(EventId::SamlPortInUseFailure); }

MetricEvent MetricEvent::SamlUnableStartBrowserFailure() { return MetricEvent(EventId::SamlUnableStartBrowserFailure); }

MetricEvent MetricEvent::SamlReadAssertionFailure() { return MetricEvent(EventId::SamlReadAssertionFailure); }

MetricEvent MetricEvent::SamlUncategorizedError() { return MetricEvent(EventId::SamlUncategorizedError); }

MetricEvent MetricEvent::SamlLoginStartTimeout() { return MetricEvent(EventId::SamlLoginStartTimeout); }

MetricEvent MetricEvent::ConfigParserDivergenceFailure() { return MetricEvent(EventId::ConfigParserDivergenceFailure); }

MetricEvent MetricEvent::ConfigParserDivergenceLog(std::string details) {
  return make(EventId::ConfigParserDivergenceLog, std::move(details));
}

MetricEvent MetricEvent::ConfigDoubleDashStripped() { return MetricEvent(EventId::ConfigDoubleDashStripped); }

MetricEvent MetricEvent::ConfigInlineTagNormalized() { return MetricEvent(EventId::ConfigInlineTagNormalized); }

MetricEvent MetricEvent::SqlitePageUsagePercentage(double usage_percent) {
  return make(EventId::SqlitePageUsagePercentage, usage_percent);
}

MetricEvent MetricEvent::LogDiskUsage(double usage_bytes) {
  return make(EventId::LogDiskUsage, usage_bytes);
}

MetricEvent MetricEvent::DiagnosticLogSendError() { return MetricEvent(EventId::DiagnosticLogSendError); }

MetricEvent MetricEvent::DiagnosticLogSendErrorLog(std::string detail) {
  return make(EventId::DiagnosticLogSendErrorLog, std::move(detail));
}

MetricEvent MetricEvent::ConnectFailure() { return MetricEvent(EventId::ConnectFailure); }

MetricEvent MetricEvent::ConnectError() { return MetricEvent(EventId::ConnectError); }

MetricEvent MetricEvent::DisconnectFailure() { return MetricEvent(EventId::DisconnectFailure); }

MetricEvent MetricEvent::DisconnectError() { return MetricEvent(EventId::DisconnectError); }

MetricEvent MetricEvent::DisconnectAllError() { return MetricEvent(EventId::DisconnectAllError); }

MetricEvent MetricEvent::DisconnectAllFailure() { return MetricEvent(EventId::DisconnectAllFailure); }

MetricEvent MetricEvent::SamlFailure() { return MetricEvent(EventId::SamlFailure); }

MetricEvent MetricEvent::SamlFailureLog(std::string error_detail) {
  return make(EventId::SamlFailureLog, std::move(error_detail));
}

MetricEvent MetricEvent::TlsHandshakeError() { return MetricEvent(EventId::TlsHandshakeError); }

MetricEvent MetricEvent::TlsHandshakeErrorLog(std::string tls_error_code, std::string endpoint_id, std::string endpoint_region, std::string auth_type) {
  return make(EventId::TlsHandshakeErrorLog, std::move(tls_error_code), std::move(endpoint_id), std::move(endpoint_region), std::move(auth_type));
}

MetricEvent MetricEvent::RsaKeyCrtParamsInvalid() { return MetricEvent(EventId::RsaKeyCrtParamsInvalid); }

MetricEvent MetricEvent::RsaKeyCrtParamsInvalidLog(std::string endpoint_id, std::string endpoint_region, std::string auth_type) {
  return make(EventId::RsaKeyCrtParamsInvalidLog, std::move(endpoint_id), std::move(endpoint_region), std::move(auth_type));
}

MetricEvent MetricEvent::ServerIpTamperedError() { return MetricEvent(EventId::ServerIpTamperedError); }

MetricEvent MetricEvent::ServerIpTamperedLog(std::string endpoint_id, std::string endpoint_region, std::string auth_type, std::string error_detail) {
  return make(EventId::ServerIpTamperedLog, std::move(endpoint_id), std::move(endpoint_region), std::move(auth_type), std::move(error_detail));
}

MetricEvent MetricEvent::DnsWatchdogDriftDetected() { return MetricEvent(EventId::DnsWatchdogDriftDetected); }

MetricEvent MetricEvent::DnsWatchdogFixError() { return MetricEvent(EventId::DnsWatchdogFixError); }

MetricEvent MetricEvent::DnsWatchdogFallbackDriftDetected() { return MetricEvent(EventId::DnsWatchdogFallbackDriftDetected); }

MetricEvent MetricEvent::DnsWatchdogConfigOnlyDrift() { return MetricEvent(EventId::DnsWatchdogConfigOnlyDrift); }

MetricEvent MetricEvent::DnsWatchdogDigOnlyDrift() { return MetricEvent(EventId::DnsWatchdogDigOnlyDrift); }

MetricEvent MetricEvent::DnsScriptRejected() { return MetricEvent(EventId::DnsScriptRejected); }

MetricEvent MetricEvent::DnsScriptRejectedLog(dimensions::DnsScriptRejectionReason reason, dimensions::DnsScriptRejectionTarget target, dimensions::DnsScriptName script) {
  return make(EventId::DnsScriptRejectedLog, dimensions::enum_value(reason), dimensions::enum_value(target), dimensions::enum_value(script));
}

MetricEvent MetricEvent::LocalNetworkCidrChanged() { return MetricEvent(EventId::LocalNetworkCidrChanged); }

MetricEvent MetricEvent::Ipv6ExcludeReconnect() { return MetricEvent(EventId::Ipv6ExcludeReconnect); }

MetricEvent MetricEvent::Ipv6ExcludeReconnectFailure() { return MetricEvent(EventId::Ipv6ExcludeReconnectFailure); }

MetricEvent MetricEvent::LocalNetworkCidrEmptyError() { return MetricEvent(EventId::LocalNetworkCidrEmptyError); }

MetricEvent MetricEvent::IpcCallerValidationFailure() { return MetricEvent(EventId::IpcCallerValidationFailure); }

MetricEvent MetricEvent::IpcCallerValidationTime(double duration_ms) {
  return make(EventId::IpcCallerValidationTime, duration_ms);
}

MetricEvent MetricEvent::IpcCallTotal(dimensions::ApiName api, dimensions::CallKind call_kind) {
  return make(EventId::IpcCallTotal, dimensions::enum_value(api), dimensions::enum_value(call_kind));
}

MetricEvent MetricEvent::IpcCallFailure(dimensions::ApiName api, dimensions::CallKind call_kind) {
  return make(EventId::IpcCallFailure, dimensions::enum_value(api), dimensions::enum_value(call_kind));
}

MetricEvent MetricEvent::IpcCallTime(double duration_ms, dimensions::ApiName api, dimensions::CallKind call_kind) {
  return make(EventId::IpcCallTime, duration_ms, dimensions::enum_value(api), dimensions::enum_value(call_kind));
}

MetricEvent MetricEvent::NamedPipeConnectFailure() { return MetricEvent(EventId::NamedPipeConnectFailure); }

MetricEvent MetricEvent::NamedPipeAcceptFailure() { return MetricEvent(EventId::NamedPipeAcceptFailure); }

MetricEvent MetricEvent::LocalNetworkBlocked() { return MetricEvent(EventId::LocalNetworkBlocked); }

MetricEvent MetricEvent::LanInterfacesInfo(std::string interfaces) {
  return make(EventId::LanInterfacesInfo, std::move(interfaces));
}

MetricEvent MetricEvent::NonLanInterfacesInfo(std::string interfaces) {
  return make(EventId::NonLanInterfacesInfo, std::move(interfaces));
}

MetricEvent MetricEvent::TapInstallFailed(double failed) {
  return make(EventId::TapInstallFailed, failed);
}

MetricEvent MetricEvent::TapInstallFailedLog(std::string detail) {
  return make(EventId::TapInstallFailedLog, std::move(detail));
}

MetricEvent MetricEvent::TapDriverInstallFailure(double failed) {
  return make(EventId::TapDriverInstallFailure, failed);
}

MetricEvent MetricEvent::TapDriverInstallFailureLog(std::string detail) {
  return make(EventId::TapDriverInstallFailureLog, std::move(detail));
}

MetricEvent MetricEvent::TapRenameExhaustedLog(std::string from_name, std::string start_number, std::string adapter_state) {
  return make(EventId::TapRenameExhaustedLog, std::move(from_name), std::move(start_number), std::move(adapter_state));
}

MetricEvent MetricEvent::MultiEndpointMaxConnException() { return MetricEvent(EventId::MultiEndpointMaxConnException); }

MetricEvent MetricEvent::MultiEndpointConflictingRouteException() { return MetricEvent(EventId::MultiEndpointConflictingRouteException); }

MetricEvent MetricEvent::MultiEndpointConcurrentConnCount(double count) {
  return make(EventId::MultiEndpointConcurrentConnCount, count);
}

MetricEvent MetricEvent::MultiEndpointConnProfilesCount(double count) {
  return make(EventId::MultiEndpointConnProfilesCount, count);
}

MetricEvent MetricEvent::Ipv4TransportConnectionCount() { return MetricEvent(EventId::Ipv4TransportConnectionCount); }

MetricEvent MetricEvent::Ipv6TransportConnectionCount() { return MetricEvent(EventId::Ipv6TransportConnectionCount); }

MetricEvent MetricEvent::Ipv4OnlyPayloadConnectionCount() { return MetricEvent(EventId::Ipv4OnlyPayloadConnectionCount); }

MetricEvent MetricEvent::Ipv6OnlyPayloadConnectionCount() { return MetricEvent(EventId::Ipv6OnlyPayloadConnectionCount); }

MetricEvent MetricEvent::DualStackPayloadConnectionCount() { return MetricEvent(EventId::DualStackPayloadConnectionCount); }

MetricEvent MetricEvent::Ipv4ServerIpMappedToIpv6() { return MetricEvent(EventId::Ipv4ServerIpMappedToIpv6); }

MetricEvent MetricEvent::LumetraAnalyticsPublishError(double failed) {
  return make(EventId::LumetraAnalyticsPublishError, failed);
}

MetricEvent MetricEvent::LumetraAnalyticsPublishErrorByCategory(dimensions::LqPublishErrorCategory category) {
  return make(EventId::LumetraAnalyticsPublishErrorByCategory, dimensions::enum_value(category));
}

MetricEvent MetricEvent::SorvaneCredentialVendError() { return MetricEvent(EventId::SorvaneCredentialVendError); }

MetricEvent MetricEvent::SorvaneCall(dimensions::SorvaneOperation operation) {
  return make(EventId::SorvaneCall, dimensions::enum_value(operation));
}

MetricEvent MetricEvent::ProfileAdded(std::string profile_id, std::string auth_type, std::string config_version) {
  return make(EventId::ProfileAdded, std::move(profile_id), std::move(auth_type), std::move(config_version));
}

MetricEvent MetricEvent::ProfileDeleted(std::string profile_id) {
  return make(EventId::ProfileDeleted, std::move(profile_id));
}

MetricEvent MetricEvent::ConnectionSuccess(std::string endpoint_id, std::string endpoint_region, std::string auth_type) {
  return make(EventId::ConnectionSuccess, std::move(endpoint_id), std::move(endpoint_region), std::move(auth_type));
}

MetricEvent MetricEvent::ConnectionStartTime(std::string endpoint_id, std::string endpoint_region) {
  return make(EventId::ConnectionStartTime, std::move(endpoint_id), std::move(endpoint_region));
}

MetricEvent MetricEvent::ConnectionEndTime(std::string endpoint_id, std::string endpoint_region) {
  return make(EventId::ConnectionEndTime, std::move(endpoint_id), std::move(endpoint_region));
}

MetricEvent MetricEvent::ConnectionBytesSent(std::string bytes_sent) {
  return make(EventId::ConnectionBytesSent, std::move(bytes_sent));
}

MetricEvent MetricEvent::ConnectionBytesReceived(std::string bytes_received) {
  return make(EventId::ConnectionBytesReceived, std::move(bytes_received));
}

MetricEvent MetricEvent::AnalyticEventFailedToSend(std::string event_name, std::string error) {
  return make(EventId::AnalyticEventFailedToSend, std::move(event_name), std::move(error));
}

MetricEvent MetricEvent::LqPublishFailureLog(dimensions::LqPublishErrorCategory category, dimensions::LqPublishOperation operation, std::string error_code, std::string http_status, std::string has_request_id, std::string region) {
  return make(EventId::LqPublishFailureLog, dimensions::enum_value(category), dimensions::enum_value(operation), std::move(error_code), std::move(http_status), std::move(has_request_id), std::move(region));
}

MetricEvent MetricEvent::MetricsCredentialVendFailureLog(dimensions::LqPublishErrorCategory category, dimensions::LqPublishOperation operation, std::string error_code, std::string http_status, std::string has_request_id, std::string region) {
  return make(EventId::MetricsCredentialVendFailureLog, dimensions::enum_value(category), dimensions::enum_value(operation), std::move(error_code), std::move(http_status), std::move(has_request_id), std::move(region));
}

MetricEvent MetricEvent::LocalNetworkCidrs(std::string cidrs, std::string included, std::string excluded) {
  return make(EventId::LocalNetworkCidrs, std::move(cidrs), std::move(included), std::move(excluded));
}

MetricEvent MetricEvent::ApplicationCrashDetected() { return MetricEvent(EventId::ApplicationCrashDetected); }

MetricEvent MetricEvent::OvpnThreadCrashDetected() { return MetricEvent(EventId::OvpnThreadCrashDetected); }

MetricEvent MetricEvent::ApplicationCrashDetectedGui() { return MetricEvent(EventId::ApplicationCrashDetectedGui); }

MetricEvent MetricEvent::ApplicationCrashDetectedGuiJs() { return MetricEvent(EventId::ApplicationCrashDetectedGuiJs); }

MetricEvent MetricEvent::ApplicationCrashDetectedCli() { return MetricEvent(EventId::ApplicationCrashDetectedCli); }

MetricEvent MetricEvent::ApplicationCrashLog(std::string process, std::string message) {
  return make(EventId::ApplicationCrashLog, std::move(process), std::move(message));
}

MetricEvent MetricEvent::OvpnThreadCrashLog(std::string endpoint_id, std::string endpoint_region, std::string auth_type, std::string message) {
  return make(EventId::OvpnThreadCrashLog, std::move(endpoint_id), std::move(endpoint_region), std::move(auth_type), std::move(message));
}

MetricEvent MetricEvent::CrashRecoveryCleanupActed() { return MetricEvent(EventId::CrashRecoveryCleanupActed); }

MetricEvent MetricEvent::DaemonMemoryUsageLog(std::string usage_bytes, std::string delta_bytes, std::string interval_secs) {
  return make(EventId::DaemonMemoryUsageLog, std::move(usage_bytes), std::move(delta_bytes), std::move(interval_secs));
}

MetricEvent MetricEvent::ConnectionDroppedDuringOpenVpnCallback() { return MetricEvent(EventId::ConnectionDroppedDuringOpenVpnCallback); }

MetricEvent MetricEvent::ConnectionDroppedDuringOpenVpnCallbackLog(std::string message_type) {
  return make(EventId::ConnectionDroppedDuringOpenVpnCallbackLog, std::move(message_type));
}

MetricEvent MetricEvent::IpForwardingAlreadyEnabled(AddressFamily address_family) {
  return make(EventId::IpForwardingAlreadyEnabled, dimensions::enum_value(address_family));
}

MetricEvent MetricEvent::IpForwardingAlreadyEnabledLog(AddressFamily address_family) {
  return make(EventId::IpForwardingAlreadyEnabledLog, dimensions::enum_value(address_family));
}

MetricEvent MetricEvent::ConnectionFatalErrorLog(std::string error_domain, std::string error_detail, std::string endpoint_id, std::string endpoint_region, std::string auth_type, std::string connection_stage, std::string error_category) {
  return make(EventId::ConnectionFatalErrorLog, std::move(error_domain), std::move(error_detail), std::move(endpoint_id), std::move(endpoint_region), std::move(auth_type), std::move(connection_stage), std::move(error_category));
}

MetricEvent MetricEvent::ConnectionNonFatalErrorLog(std::string error_domain, std::string error_detail, std::string endpoint_id, std::string endpoint_region, std::string auth_type, std::string stop_requested, std::string error_category) {
  return make(EventId::ConnectionNonFatalErrorLog, std::move(error_domain), std::move(error_detail), std::move(endpoint_id), std::move(endpoint_region), std::move(auth_type), std::move(stop_requested), std::move(error_category));
}

MetricEvent MetricEvent::PostureConfigurationError() { return MetricEvent(EventId::PostureConfigurationError); }

MetricEvent MetricEvent::PostureConfigurationErrorLog(std::string reason) {
  return make(EventId::PostureConfigurationErrorLog, std::move(reason));
}

MetricEvent MetricEvent::PostureChallengeError() { return MetricEvent(EventId::PostureChallengeError); }

MetricEvent MetricEvent::PostureChallengeErrorLog(std::string reason) {
  return make(EventId::PostureChallengeErrorLog, std::move(reason));
}

MetricEvent MetricEvent::PostureAgentIpcFailure() { return MetricEvent(EventId::PostureAgentIpcFailure); }

MetricEvent MetricEvent::PostureAgentIpcFailureLog(std::string reason) {
  return make(EventId::PostureAgentIpcFailureLog, std::move(reason));
}

MetricEvent MetricEvent::PostureResponseSendFailure() { return MetricEvent(EventId::PostureResponseSendFailure); }

MetricEvent MetricEvent::PostureResponseSendFailureLog(std::string reason) {
  return make(EventId::PostureResponseSendFailureLog, std::move(reason));
}

MetricEvent MetricEvent::PostureRefreshFailure() { return MetricEvent(EventId::PostureRefreshFailure); }

MetricEvent MetricEvent::PostureRefreshFailureLog(std::string reason) {
  return make(EventId::PostureRefreshFailureLog, std::move(reason));
}

MetricEvent MetricEvent::PostureRejectedError() { return MetricEvent(EventId::PostureRejectedError); }

MetricEvent MetricEvent::PostureRejectedErrorLog(std::string trigger) {
  return make(EventId::PostureRejectedErrorLog, std::move(trigger));
}

MetricEvent MetricEvent::PostureAttempts() { return MetricEvent(EventId::PostureAttempts); }

MetricEvent MetricEvent::PostureRefreshCachedTokenSent() { return MetricEvent(EventId::PostureRefreshCachedTokenSent); }

MetricEvent MetricEvent::PostureRefreshCacheExpired() { return MetricEvent(EventId::PostureRefreshCacheExpired); }

MetricEvent MetricEvent::AgentStart() { return MetricEvent(EventId::AgentStart); }

MetricEvent MetricEvent::AgentStartupFailure() { return MetricEvent(EventId::AgentStartupFailure); }

MetricEvent MetricEvent::AgentAlreadyRunning() { return MetricEvent(EventId::AgentAlreadyRunning); }

MetricEvent MetricEvent::AgentStartupFailureLog(dimensions::AgentStartupStage failure_stage, std::string error_detail) {
  return make(EventId::AgentStartupFailureLog, dimensions::enum_value(failure_stage), std::move(error_detail));
}

MetricEvent MetricEvent::CollectPostureLatency(dimensions::PostureProviderName provider, double duration_ms) {
  return make(EventId::CollectPostureLatency, dimensions::enum_value(provider), duration_ms);
}

MetricEvent MetricEvent::PostureCollectionRoundtripMs(double duration_ms) {
  return make(EventId::PostureCollectionRoundtripMs, duration_ms);
}

MetricEvent MetricEvent::CollectPostureFailure(dimensions::PostureProviderName provider, double value) {
  return make(EventId::CollectPostureFailure, dimensions::enum_value(provider), value);
}

MetricEvent MetricEvent::CollectPostureErrorLog(dimensions::PostureProviderName provider, std::string error_code, std::string error_details) {
  return make(EventId::CollectPostureErrorLog, dimensions::enum_value(provider), std::move(error_code), std::move(error_details));
}

MetricEvent MetricEvent::CollectPostureProviderUnavailable(dimensions::PostureProviderName provider) {
  return make(EventId::CollectPostureProviderUnavailable, dimensions::enum_value(provider));
}

MetricEvent MetricEvent::CollectPostureProviderUnavailableLog(dimensions::PostureProviderName provider, std::string error_details) {
  return make(EventId::CollectPostureProviderUnavailableLog, dimensions::enum_value(provider), std::move(error_details));
}

MetricEvent MetricEvent::CollectPosturePermissionDenied(dimensions::PostureProviderName provider) {
  return make(EventId::CollectPosturePermissionDenied, dimensions::enum_value(provider));
}

MetricEvent MetricEvent::CollectPosturePermissionDeniedLog(dimensions::PostureProviderName provider, std::string error_details) {
  return make(EventId::CollectPosturePermissionDeniedLog, dimensions::enum_value(provider), std::move(error_details));
}

MetricEvent MetricEvent::PostureAgentSpawnFailure() { return MetricEvent(EventId::PostureAgentSpawnFailure); }

MetricEvent MetricEvent::PostureAgentSpawnFailureLog(std::string reason, std::string error) {
  return make(EventId::PostureAgentSpawnFailureLog, std::move(reason), std::move(error));
}

MetricEvent MetricEvent::ApplicationCrashDetectedAgent() { return MetricEvent(EventId::ApplicationCrashDetectedAgent); }

MetricEvent MetricEvent::AutoUpdateStartFailure() { return MetricEvent(EventId::AutoUpdateStartFailure); }

MetricEvent MetricEvent::AutoUpdateStartFailureLog(std::string reason) {
  return make(EventId::AutoUpdateStartFailureLog, std::move(reason));
}

MetricEvent MetricEvent::ConnectionTransportError() { return MetricEvent(EventId::ConnectionTransportError); }

MetricEvent MetricEvent::ConnectionTransportErrorLog(std::string error_code, std::string endpoint_id, std::string endpoint_region, std::string auth_type) {
  return make(EventId::ConnectionTransportErrorLog, std::move(error_code), std::move(endpoint_id), std::move(endpoint_region), std::move(auth_type));
}

MetricEvent MetricEvent::AgentCallerValidationFailure(dimensions::CallerValidationFailureReason reason) {
  return make(EventId::AgentCallerValidationFailure, dimensions::enum_value(reason));
}

MetricEvent MetricEvent::PosturePeerRejected() { return MetricEvent(EventId::PosturePeerRejected); }

MetricEvent MetricEvent::PosturePeerRejectedLog(std::string reason) {
  return make(EventId::PosturePeerRejectedLog, std::move(reason));
}

}  // namespace zorv_pellux_common::metrics
