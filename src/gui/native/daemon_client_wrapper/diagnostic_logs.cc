/*
 * Connects, asks the directory source for a path and sends that path to the daemon, resolving with
 * the daemon's reference id. send_diagnostic_logs binds the per-user log path, while
 * send_diagnostic_logs_from takes any source, so tests can supply a fixed or failing one.
 */
#include "gui/native/daemon_client_wrapper/diagnostic_logs.h"

#include <utility>

#include "common/base/paths.h"

namespace ovra_client_vpn_gui_native {

asio::awaitable<std::expected<std::string, frame::CallError>> send_diagnostic_logs(Connector connect) {
  co_return co_await send_diagnostic_logs_from(std::move(connect), &zorv_pellux_common::paths::user_log_path);
}

asio::awaitable<std::expected<std::string, frame::CallError>> send_diagnostic_logs_from(Connector connect,
                                                                                 LogDirSource log_dir) {
  auto client = co_await connect();
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Not the system directory that logging uses for root: the daemon wants
  // the user's own files.
  auto dir = log_dir();
  // The directory is asked for only after connecting, so a missing home directory rejects after
  // the connect but before any request is sent.
  if (!dir) co_return std::unexpected(frame::generic_failure(to_string(dir.error())));
  auto reference_id = co_await client->send_diagnostic_logs(std::move(*dir));
  if (!reference_id) co_return std::unexpected(frame::generic_failure(zorv_pellux_client_daemon_sdk::to_string(reference_id.error())));
  co_return std::move(*reference_id);
}

}  // namespace ovra_client_vpn_gui_native
