// The native work behind the add-on's auto-update functions: resolving the
// feed URL in the background (region from the daemon's profiles, rollout
// document, legacy fallback) and starting the update framework on the main
// thread. Node-API argument handling and the hand-over to the main thread are
// the add-on's; everything here is plain C++.
//
// Failures never reach the script: they are logged and, where the step ends,
// counted as AUTO_UPDATE_START_FAILURE and auto_update_start_failure with a
// reason.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <asio/awaitable.hpp>

#include "common/log/gui_native_target.h"
#include "common/runtime/runtime.h"
#include "daemon_sdk/client.h"
#include "updater/platform/platform_updater.h"
#include "updater/rollout/http_client.h"

namespace zorv_pellux_client_updater::auto_update {

namespace runtime = zorv_pellux_common::runtime;

// These are the add-on's entry points: their lines carry the add-on's target.
inline constexpr std::string_view kLogTarget = zorv_pellux_common::logging::kGuiNativeTarget;

// Opens a daemon connection marked as coming from the GUI (the add-on's
// connect_daemon): the client, or the display text of the failure.
using ConnectDaemon =
    std::function<asio::awaitable<std::expected<zorv_pellux_client_daemon_sdk::DaemonClient, std::string>>()>;
using HttpClientFactory =
    std::function<std::expected<std::shared_ptr<rollout::HttpClient>, rollout::HttpError>()>;
using UpdaterFactory = std::function<std::unique_ptr<platform::PlatformUpdater>()>;

// Records the metric pair for a step that ended with `reason`.
void record_start_failure(std::string_view reason);

// The region most of the user's profiles name, or nothing (daemon
// unreachable, listing failed, no profile with a region). The connection is
// closed before it returns.
asio::awaitable<std::optional<std::string>> resolve_update_endpoint_region(ConnectDaemon connect);

// The background task's work, on a blocking-pool thread (never a worker of
// `rt`): the feed URL, or nothing when the HTTP client cannot be built.
std::optional<std::string> resolve_appcast_url(runtime::Runtime& rt, ConnectDaemon connect,
                                               const HttpClientFactory& make_client);

// Starts resolve_appcast_url on `rt`'s blocking pool without waiting for it;
// `hand_over` receives the URL there: the legacy feed URL when the resolution
// fails with an exception (running out of memory, say). Everything is owned
// by the task and released when it ends.
void start_resolution(std::shared_ptr<runtime::Runtime> rt, ConnectDaemon connect, HttpClientFactory make_client,
                      std::function<void(std::string)> hand_over);

// MAIN_THREAD_ID: set by the first call, on that call's thread; never changed.
void note_main_thread();
std::optional<std::thread::id> main_thread_id();

// finishAutoUpdate's work on the calling thread: refuses a thread other than
// MAIN_THREAD_ID (when set), does nothing once an updater has started, else
// starts a new updater from `make_updater` and keeps it when it starts.
void finish_auto_update(std::string_view appcast_url, const UpdaterFactory& make_updater);
// The same with the update-framework driver.
void finish_auto_update(std::string_view appcast_url);

// Whether the update framework has announced an installation.
bool is_update_installing();

}  // namespace zorv_pellux_client_updater::auto_update
