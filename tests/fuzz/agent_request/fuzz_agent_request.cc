// The agent's own decoder of CollectPostureRequest against the Protocol
// Buffers library's generated parser: what ours accepts the library accepts
// with the same providers (values outside the enumeration kept, packed and
// unpacked runs merged in order); what the library refuses ours refuses.
// Ours is stricter in three ways, where the library reads on: a providers
// field of a wire type an enumeration cannot have (the library keeps it as
// an unknown field), a field key above 32 bits and a ten-byte varint whose
// last byte holds more than the 64th bit (the library drops the excess).
// It is more lenient in one: a key written in more than five bytes (with
// padding bytes of zero bits) is read for its value, as every other varint
// is, where the library refuses it. Every failure is the status text's
// decode form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent.pb.h"
#include "agent/server/request_codec.h"
#include "fuzz_support.h"

namespace {

using pellux_fuzz::require;

// True when `bytes` holds nine bytes with the continuation bit followed by a
// byte above 1: a varint too long for 64 bits, wherever it stands.
bool has_overlong_varint(std::string_view bytes) {
  int continued = 0;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (continued >= 9 && b > 1) return true;
    continued = (b & 0x80) != 0 ? continued + 1 : 0;
  }
  return false;
}

// True when `bytes` holds a varint of six bytes or more, wherever it stands:
// the only form of key the library refuses and ours reads.
bool has_long_varint(std::string_view bytes) {
  int continued = 0;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0x80) == 0 && continued >= 5) return true;
    continued = (b & 0x80) != 0 ? continued + 1 : 0;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto ours = ovra_vpn_client_agent::server::decode_collect_posture_request(bytes);
  agent::CollectPostureRequest theirs;
  const bool library_accepts = theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));

  if (ours) {
    require(library_accepts || has_long_varint(bytes), "what we accept the library accepts, but for a long key");
    if (!library_accepts) return 0;
    const std::vector<std::int32_t> providers(theirs.providers().begin(), theirs.providers().end());
    require(*ours == providers, "the providers are the library's, in order");
    return 0;
  }
  const std::string& text = ours.error();
  require(text.starts_with("failed to decode Protobuf message: "), "a failure has the decode text");
  if (library_accepts && !has_overlong_varint(bytes)) {
    require(text.starts_with("failed to decode Protobuf message: CollectPostureRequest.providers: invalid wire type: ") ||
                text.starts_with("failed to decode Protobuf message: invalid key value: "),
            "we refuse only what the library refuses, providers of a wrong wire type or a key above 32 bits");
  }
  return 0;
}
