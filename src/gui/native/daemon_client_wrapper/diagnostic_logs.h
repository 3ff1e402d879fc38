// sendDiagnosticLogs: names the calling user's log directory to the daemon,
// which collects and uploads the logs, and gives the daemon's reference id.
//
// The directory is the per-user one under the home directory, whatever the
// effective user (also for root), sent as formed: not normalised, not tested.
// A connect failure is passed on unchanged; afterwards a home directory that
// cannot be found, or a daemon error, rejects with its text alone.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/base/io_error.h"
#include "gui/native/daemon_client_wrapper/connector.h"

namespace ovra_client_vpn_gui_native {

// Gives the directory to name, or why there is none.
using LogDirSource = std::function<std::expected<std::string, zorv_pellux_common::IoError>()>;

// With paths::user_log_path as the directory.
asio::awaitable<std::expected<std::string, frame::CallError>> send_diagnostic_logs(Connector connect);
asio::awaitable<std::expected<std::string, frame::CallError>> send_diagnostic_logs_from(Connector connect,
                                                                                 LogDirSource log_dir);

}  // namespace ovra_client_vpn_gui_native
