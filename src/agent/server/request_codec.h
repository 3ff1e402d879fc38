// Decoding of the CollectPostureRequest message with the standard Protocol
// Buffers rules, keeping the provider values as raw integers (values outside
// the enumeration survive) and describing a malformed message the way callers
// of the service see it in the status text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ovra_vpn_client_agent::server {

// The `providers` field (1) in input order, packed and unpacked runs merged;
// other fields are skipped. A failure is the whole status text:
// "failed to decode Protobuf message: " then, for a fault inside the field,
// "CollectPostureRequest.providers: ", then the description.
std::expected<std::vector<std::int32_t>, std::string> decode_collect_posture_request(std::string_view bytes);

}  // namespace ovra_vpn_client_agent::server
