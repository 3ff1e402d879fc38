// initMetrics, recordMetric and recordCrashLog: the GUI's way into the
// process-wide metrics recorder. None of them throws or reports a failure
// to the script; until a recorder is installed, events are dropped.
#pragma once

#include <string>
#include <string_view>

namespace ovra_client_vpn_gui_native {

// Opens the machine-wide user store and installs the process's recorder when
// none is installed yet; a failure only logs the warning
// "GUI metrics initialization skipped" with the field `error`.
void init_metrics();

// Records the catalogue event without data of exactly this name (case
// significant). Any other name, names of events with data included, logs
// "Unknown metric event from GUI" with the name cleaned for the log
// (clean_metric_name) and records nothing.
void record_metric(std::string_view name);

// Records `application_crash` with the two texts as given.
void record_crash_log(std::string process, std::string message);

// The first 64 characters of `name` with the control characters among them
// (U+0000-U+001F, U+007F-U+009F) removed: the cut comes first. Invalid UTF-8
// is read lossily.
std::string clean_metric_name(std::string_view name);

}  // namespace ovra_client_vpn_gui_native
