/*
 * Admits a gRPC caller on the Unix socket only when its peer credentials are readable, carry a PID
 * and show uid 0. credentials_of reduces the connection to credentials or one of three reasons,
 * and to_string spells that reason for the log. verify_caller logs each refusal, records a failure
 * metric and returns PERMISSION_DENIED.
 */
#include "agent/security/caller_verification.h"

#include <string>

#include "common/log/log.h"
#include "common/metrics/recorder.h"

namespace ovra_vpn_client_agent::security {
namespace {

namespace logging = zorv_pellux_common::logging;
namespace metrics = zorv_pellux_common::metrics;
using metrics::dimensions::CallerValidationFailureReason;

constexpr std::string_view kTarget = "ovra_vpn_client_agent::security::caller_verification::unix";

// The checks run in order, so a null connection is reported before absent credentials, and
// credentials without a PID before anything about the uid.
std::expected<PeerCredentials, CredentialsUnavailable> credentials_of(const ConnectionInfo* connection) {
  if (connection == nullptr) return std::unexpected(CredentialsUnavailable::NoConnectionInfo);
  if (!connection->credentials) return std::unexpected(CredentialsUnavailable::NoCredentials);
  if (!connection->credentials->pid) return std::unexpected(CredentialsUnavailable::NoPid);
  return *connection->credentials;
}

}  // namespace

std::string_view to_string(CredentialsUnavailable reason) {
  switch (reason) {
    case CredentialsUnavailable::NoConnectionInfo: return "no UDS connection info available";
    case CredentialsUnavailable::NoCredentials: return "no peer credentials available on connection";
    case CredentialsUnavailable::NoPid: return "peer credentials carried no PID";
  }
  // Reached only for a value outside the three enumerators.
  return "no UDS connection info available";
}

std::expected<void, grpc::Status> verify_caller(const ConnectionInfo* connection,
                                                std::vector<metrics::MetricEvent>* held_back) {
  // With a non-null held_back, failure events are appended there for the caller to record later
  // instead of being recorded now.
  auto record = [held_back](metrics::MetricEvent event) {
    if (held_back != nullptr) {
      held_back->push_back(std::move(event));
    } else {
      metrics::record(std::move(event));
    }
  };
  const auto credentials = credentials_of(connection);
  if (!credentials) {
    logging::warn(kTarget, "Rejecting caller: could not read peer credentials",
                  logging::field("error", to_string(credentials.error())));
    record(metrics::MetricEvent::AgentCallerValidationFailure(CallerValidationFailureReason::CredentialsUnavailable));
    return std::unexpected(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, std::string(kCredentialsUnavailableMessage)));
  }
  // Only uid 0 passes. The PID dereferences below rely on credentials_of having already rejected
  // credentials that carry no PID.
  if (credentials->uid != 0) {
    logging::warn(kTarget, "Rejecting non-root caller", logging::field("caller_uid", credentials->uid),
                  logging::field("caller_pid", *credentials->pid));
    record(metrics::MetricEvent::AgentCallerValidationFailure(CallerValidationFailureReason::NotRoot));
    return std::unexpected(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, std::string(kNotRootMessage)));
  }
  logging::trace(kTarget, "Caller authenticated as root", logging::field("caller_pid", *credentials->pid));
  return {};
}

}  // namespace ovra_vpn_client_agent::security
