// The exit codes of ovra-vpn-client-agent. Each start-up failure has its own,
// so that whoever started the agent can tell them apart by the code alone.
#pragma once

namespace ovra_vpn_client_agent::exit_code {

// Stopped after SIGTERM or SIGINT, every open request answered.
inline constexpr int kStopped = 0;
// Another agent of this user holds the single-instance lock.
inline constexpr int kAlreadyRunning = 10;
// Building the lock path or taking the lock failed.
inline constexpr int kLockFailed = 11;
// The listening socket could not be made.
inline constexpr int kListenerFailed = 12;
// The gRPC server failed.
inline constexpr int kServerFailed = 13;
// Logging, the runtime or the SIGTERM handler could not be set up.
inline constexpr int kSetUpFailed = 14;

}  // namespace ovra_vpn_client_agent::exit_code
