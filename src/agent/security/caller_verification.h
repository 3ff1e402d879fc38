// Who may call the agent: only root, whose VPN daemon collects the tokens.
//
// verify_caller decides one request from the credentials of the connection it
// came on. Each refusal is logged and recorded
// (AGENT_CALLER_VALIDATION_FAILURE) per request, and answered with
// PERMISSION_DENIED; the connection itself stays open.
// Log target: "ovra_vpn_client_agent::security::caller_verification::unix".
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include <grpcpp/support/status.h>

#include "agent/security/peer_credentials.h"
#include "common/metrics/catalogue.h"

namespace ovra_vpn_client_agent::security {

// Why a caller's identity could not be established.
enum class CredentialsUnavailable {
  NoConnectionInfo,  // "no UDS connection info available"
  NoCredentials,     // "no peer credentials available on connection"
  NoPid,             // "peer credentials carried no PID"
};
std::string_view to_string(CredentialsUnavailable reason);

inline constexpr std::string_view kCredentialsUnavailableMessage = "caller credentials unavailable";
inline constexpr std::string_view kNotRootMessage =
    "caller is not privileged; only privileged identity can call the agent";

// Passes a root caller with a known process id; refuses everyone else with
// PERMISSION_DENIED. `connection` is null when the request carries no
// connection information. The refusal's metric event is recorded, or appended
// to `held_back` when given (the caller records it once it has answered).
std::expected<void, grpc::Status> verify_caller(const ConnectionInfo* connection,
                                                std::vector<zorv_pellux_common::metrics::MetricEvent>* held_back = nullptr);

}  // namespace ovra_vpn_client_agent::security
