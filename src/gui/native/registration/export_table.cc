/*
 * Holds the two registration tables, each built on first call as a heap vector that is never freed
 * and handed out as a span. module_functions pairs each script name with the name used in failure
 * texts and its callback. class_properties lists the DaemonClientWrapper prototype methods and one
 * constructor entry, which define_class in register_module.cc picks out by its is_constructor
 * flag. The order of entries is the order in which properties appear on the exports object and on
 * the prototype.
 */
#include "gui/native/registration/export_table.h"

#include <vector>

#include "gui/native/daemon_client_wrapper/connection_methods.h"
#include "gui/native/daemon_client_wrapper/management_methods.h"
#include "gui/native/daemon_client_wrapper/record.h"
#include "gui/native/module_functions/auto_update.h"
#include "gui/native/module_functions/js_functions.h"

namespace ovra_client_vpn_gui_native::registration {

namespace wrapper = daemon_client_wrapper;
namespace functions = module_functions;

// In this order on the exports object: isAdmin, getVersion, logMessage,
// initLocale, initMetrics, recordMetric, initGuiLogging, recordCrashLog,
// startAutoUpdate, finishAutoUpdate, initCrashReporter, isUpdateInstalling,
// getThirdPartyNotices, validateOvpnFilePath.
std::span<const ModuleFunction> module_functions() {
  // Never destroyed: a Worker may register while the process exits.
  static const auto* table = new std::vector<ModuleFunction>{
    {"isAdmin", "is_admin", &functions::is_admin},
    {"getVersion", "get_version", &functions::get_version},
    {"logMessage", "log_message", &functions::log_message},
    {"initLocale", "init_locale", &functions::init_locale},
    {"initMetrics", "init_metrics", &functions::init_metrics},
    {"recordMetric", "record_metric", &functions::record_metric},
    {"initGuiLogging", "init_gui_logging", &functions::init_gui_logging},
    {"recordCrashLog", "record_crash_log", &functions::record_crash_log},
    {"startAutoUpdate", "start_auto_update", &functions::start_auto_update},
    {"finishAutoUpdate", "finish_auto_update", &functions::finish_auto_update},
    {"initCrashReporter", "init_crash_reporter", &functions::init_crash_reporter},
    {"isUpdateInstalling", "is_update_installing", &functions::is_update_installing},
    {"getThirdPartyNotices", "get_third_party_notices", &functions::get_third_party_notices},
    {"validateOvpnFilePath", "validate_ovpn_file_path", &functions::validate_ovpn_file_path},
  };
  // The span views the never-freed vector, so it stays valid for the rest of the process. A
  // function-local static is initialised once, even when first calls race.
  return *table;
}

// The script names in code-point order, the constructor sorted among them.
std::span<const ClassProperty> class_properties() {
  // Leaked for the same reason as the function table. Only the constructor entry sets
  // is_constructor; the other fifteen keep ClassProperty's defaults, napi_default_jsproperty among
  // them.
  static const auto* table = new std::vector<ClassProperty>{
    {"connectProfile", &wrapper::connect_profile},
    {"connectProfileWithCredentials", &wrapper::connect_profile_with_credentials},
    {"connectProfileWithCredentialsFile", &wrapper::connect_profile_with_credentials_file},
    {"constructor", &wrapper::construct, true},
    {"createConnectionProfile", &wrapper::create_connection_profile},
    {"deleteProfile", &wrapper::delete_profile},
    {"disconnectAll", &wrapper::disconnect_all},
    {"disconnectProfile", &wrapper::disconnect_profile},
    {"getConnectionStatus", &wrapper::get_connection_status},
    {"getOpenvpnConfig", &wrapper::get_openvpn_config},
    {"listConnections", &wrapper::list_connections},
    {"listPreferences", &wrapper::list_preferences},
    {"listProfiles", &wrapper::list_profiles},
    {"pollDaemonState", &wrapper::poll_daemon_state},
    {"putPreference", &wrapper::put_preference},
    {"sendDiagnosticLogs", &wrapper::send_diagnostic_logs},
  };
  // define_class passes the non-constructor entries through in sequence, so this order becomes the
  // prototype's property order.
  return *table;
}

}  // namespace ovra_client_vpn_gui_native::registration
