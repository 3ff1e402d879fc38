// Field renderings shared by the client's operation log lines, and the wiping
// of credentials carried by a request. Internal to the daemon client.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <google/protobuf/map.h>

#include "pellux.pb.h"

namespace zorv_pellux_client_daemon_sdk {

// A state number as a log field: its ConnectionState name, or the conversion
// failure ("invalid enumeration value") for a number outside the enumeration.
struct StateField {
  std::int32_t wire;
};
std::string to_string(const StateField& state);

// The state of a status that may be absent: as StateField, or "none".
struct OptionalStateField {
  std::optional<std::int32_t> wire;
  static OptionalStateField of(const std::optional<pellux::ConnectionStatus>& status) {
    return {status ? std::optional<std::int32_t>(status->state()) : std::nullopt};
  }
};
std::string to_string(const OptionalStateField& state);

// A detail map as a log field: {"key": "value", ...}, keys in order.
struct DetailsField {
  const google::protobuf::Map<std::string, std::string>& map;
};
std::string to_string(const DetailsField& details);

std::map<std::string, std::string> details_map(const google::protobuf::Map<std::string, std::string>& map);

// Overwrites the password and MFA code of a request's credentials (over their
// whole capacity) when it goes out of scope.
class WipeCredentialsOnExit {
 public:
  explicit WipeCredentialsOnExit(pellux::ConnectRequest& request) : request_(request) {}
  ~WipeCredentialsOnExit();
  WipeCredentialsOnExit(const WipeCredentialsOnExit&) = delete;
  WipeCredentialsOnExit& operator=(const WipeCredentialsOnExit&) = delete;

 private:
  pellux::ConnectRequest& request_;
};

}  // namespace zorv_pellux_client_daemon_sdk
