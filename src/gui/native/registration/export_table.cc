#include "gui/native/registration/export_table.h"

#include <vector>

#include "gui/native/daemon_client_wrapper/connection_methods.h"
#include "gui/native/daemon_client_wrapper/record.h"
#include "gui/native/module_functions/auto_update.h"

namespace ovra_client_vpn_gui_native::registration {

namespace wrapper = daemon_client_wrapper;

// In this order on the exports object: isAdmin, getVersion, logMessage,
// initLocale, initMetrics, recordMetric, initGuiLogging, recordCrashLog,
// startAutoUpdate, finishAutoUpdate, initCrashReporter, isUpdateInstalling,
// getThirdPartyNotices, validateOvpnFilePath.
std::span<const ModuleFunction> module_functions() {
  // Never destroyed: a Worker may register while the process exits.
  static const auto* table = new std::vector<ModuleFunction>{
    // isAdmin, getVersion, logMessage, initLocale, initMetrics, recordMetric,
    // initGuiLogging, recordCrashLog
    {"startAutoUpdate", "start_auto_update", &module_functions::start_auto_update},
    {"finishAutoUpdate", "finish_auto_update", &module_functions::finish_auto_update},
    // initCrashReporter
    {"isUpdateInstalling", "is_update_installing", &module_functions::is_update_installing},
    // getThirdPartyNotices, validateOvpnFilePath
  };
  return *table;
}

// The script names in code-point order, the constructor sorted among them.
std::span<const ClassProperty> class_properties() {
  static const auto* table = new std::vector<ClassProperty>{
    {"connectProfile", &wrapper::connect_profile},
    {"connectProfileWithCredentials", &wrapper::connect_profile_with_credentials},
    {"connectProfileWithCredentialsFile", &wrapper::connect_profile_with_credentials_file},
    {"constructor", &wrapper::construct, true},
    // createConnectionProfile, deleteProfile, disconnectAll
    {"disconnectProfile", &wrapper::disconnect_profile},
    {"getConnectionStatus", &wrapper::get_connection_status},
    // getOpenvpnConfig, listConnections, listPreferences, listProfiles,
    // pollDaemonState, putPreference, sendDiagnosticLogs
  };
  return *table;
}

}  // namespace ovra_client_vpn_gui_native::registration
