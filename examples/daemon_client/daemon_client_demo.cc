// Walks the daemon client's main road against whatever daemon listens on the
// daemon's socket: connect a profile, poll the daemon state twice (the second
// poll shows the change tag at work), list the profiles, disconnect.
//
//   daemon_client_demo [PROFILE]        (default profile: "demo")
//
// Logs at the level PELLUX_LOG asks for (info when unset) to the day's file
// in the process's log directory, and prints where that file is.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "common/base/clock.h"
#include "common/logging/rolling.h"
#include "common/logging/setup.h"
#include "common/base/paths.h"
#include "common/runtime/runtime.h"
#include "daemon_contract/enums.h"
#include "daemon_sdk/client.h"

namespace {

namespace sdk = zorv_pellux_client_daemon_sdk;
namespace contract = zorv_pellux_client_daemon_contract;
namespace logging = zorv_pellux_common::logging;

// The same prefix is given to setup_logging and to log_file_name at the end, so the path printed
// is the file that was written.
constexpr std::string_view kLogPrefix = "ovra_vpn_client_demo";

// A wire value that connection_state_from_wire does not recognise is shown as its number followed
// by "(not a known state)" instead of stopping the demo.
std::string state_name(std::int32_t wire) {
  auto state = contract::connection_state_from_wire(wire);
  return state ? std::string(contract::name(*state)) : fmt::format("{} (not a known state)", wire);
}

// The sign-in URL is appended only when the status carries one; the line always ends with a
// newline.
void print_status(const char* what, const pellux::ConnectionStatus& status) {
  fmt::print("{}: profile '{}' is {}", what, status.profile_name(), state_name(status.state()));
  if (status.has_saml_url()) fmt::print(" (sign in at {})", status.saml_url());
  fmt::print("\n");
}

// The code is printed as eight upper-case hex digits. The return value is always 1, so each step
// can co_return it directly as the exit code.
int fail(const char* step, const sdk::SdkError& error) {
  fmt::print(stderr, "{} failed: {} (code 0x{:08X}{})\n", step, error.message, static_cast<std::uint32_t>(error.code),
             error.is_client_error ? ", client error" : "");
  return 1;
}

// The steps run in order, and the first one that fails ends the walk with 1; the steps after it
// are not attempted.
asio::awaitable<int> walk(std::string profile) {
  fmt::print("Connecting to the daemon at {}\n", zorv_pellux_common::paths::daemon_address());
  auto connected = co_await sdk::DaemonClient::connect(zorv_pellux_common::real_clock());
  if (!connected) co_return fail("Connecting to the daemon", connected.error());
  // The client lives in `connected` for the rest of the coroutine, so the reference stays valid
  // across every co_await below.
  sdk::DaemonClient& client = *connected;

  fmt::print("Connecting profile '{}' (the status is polled once a second)...\n", profile);
  auto status = co_await client.connect_profile_inner(profile, std::nullopt);
  if (!status) co_return fail("Connecting the profile", status.error());
  print_status("Connected", *status);

  // last_poll_etag() is read after each poll, so each printed line shows the tag that poll left
  // behind.
  for (int round = 1; round <= 2; ++round) {
    auto state = co_await client.poll_state();
    if (!state) co_return fail("Polling the daemon state", state.error());
    fmt::print("State poll {}: {}; {} connection(s), {} profile(s), telemetry {}, tag \"{}\"\n", round,
               state->has_changed ? "changed" : "unchanged", state->connections.size(), state->profiles.size(),
               state->preferences.enable_telemetry() ? "on" : "off", client.last_poll_etag());
    for (const auto& c : state->connections) print_status("  connection", c);
  }

  auto profiles = co_await client.list_profiles();
  if (!profiles) co_return fail("Listing profiles", profiles.error());
  fmt::print("Profiles ({}):\n", profiles->size());
  for (const auto& p : *profiles) {
    fmt::print("  {} (user '{}', auth {}, region {}, {})\n", p.profile_name, p.user, p.auth_type,
               p.kelv_endpoint_region, p.available ? "available" : "unavailable");
  }

  fmt::print("Disconnecting profile '{}'...\n", profile);
  auto disconnected = co_await client.disconnect_profile(profile);
  if (!disconnected) co_return fail("Disconnecting the profile", disconnected.error());
  print_status("Disconnected", *disconnected);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the profile is "demo"; any further arguments are ignored.
  const std::string profile = argc > 1 ? argv[1] : "demo";

  // A logging failure is only reported on standard error; the demo still runs, and it writes no
  // log file.
  std::optional<logging::LoggingGuards> guards;
  auto log_dir = logging::user_log_dir();
  if (!log_dir) {
    fmt::print(stderr, "No log directory: {}\n", to_string(log_dir.error()));
  } else if (auto set_up = logging::setup_logging(*log_dir, kLogPrefix, false); !set_up) {
    fmt::print(stderr, "Logging not set up: {}\n", set_up.error().message);
  } else {
    guards.emplace(std::move(*set_up));
  }

  auto runtime = zorv_pellux_common::runtime::process_runtime();
  // The code stays 1 when walk throws, so an exception still ends the process with a failure code.
  int code = 1;
  try {
    code = runtime->block_on(walk(profile));
  } catch (const std::exception& e) {
    fmt::print(stderr, "The demo stopped: {}\n", e.what());
  }
  // The runtime is shut down before the guards are released, so anything it logged during shutdown
  // is still queued and gets written.
  runtime->shutdown(std::chrono::milliseconds(500));

  // The file name is rebuilt from the prefix and today's date, the same inputs the logging setup
  // names the day's file by.
  if (guards) {
    guards.reset();  // writes out what is queued
    fmt::print("Log file: {}/{}\n", *log_dir,
               logging::log_file_name(kLogPrefix, zorv_pellux_common::real_clock()->today()));
  }
  return code;
}
