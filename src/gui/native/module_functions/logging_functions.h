// initGuiLogging and logMessage: the module's log file, and the script's own
// lines written into it.
#pragma once

#include <string_view>

#include "common/log/log.h"

namespace ovra_client_vpn_gui_native {

// Sets up the process's logging in logging::user_log_dir() with `prefix` as
// the file prefix. The writers then run until the process ends. It never
// fails towards the caller: a set-up that fails, a second one included, or a
// home directory that cannot be found is written to standard error as
// "WARNING: <reason>" and the process goes on without (new) logging.
void init_gui_logging(std::string_view prefix);

// "error", "warn", "info", "debug" (exactly, case significant) give their
// level; any other text gives info.
zorv_pellux_common::logging::Level script_log_level(std::string_view level);

// One event at that level on the module's target; `message` is its text,
// taken as it is (never a format template).
void log_message(std::string_view level, std::string_view message);

}  // namespace ovra_client_vpn_gui_native
