// The replies of the Jamf and JumpCloud native hosts read from one buffer as
// from the host's output: the JumpCloud frame yields exactly the declared
// number of UTF-8 bytes or a failure with its reason; the Jamf reply yields a
// token that is the trimmed reply and begins with "eyJ". No failure carries
// a token-like text in its details.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/provider/host_io.h"
#include "agent/provider/jamf_messages.h"
#include "agent/provider/jumpcloud_messages.h"
#include "agent/provider/shared_rules.h"
#include "common/base/text.h"
#include "fuzz_support.h"

namespace {

using pellux_fuzz::require;
namespace provider = ovra_vpn_client_agent::provider;

void require_clean(const provider::Details& details) {
  require(details.contains("reason"), "every failure has a reason");
  for (const auto& [key, value] : details) {
    require(value.find("eyJ") == std::string::npos, "no token-like text in the details");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto frame = provider::jumpcloud::decode_reply_frame(input);
  if (frame) {
    require(input.size() >= 4, "a frame has its prefix");
    const std::uint32_t declared = provider::decode_length_prefix(std::span<const char, 4>(input.data(), 4));
    require(declared >= 1 && declared <= provider::jumpcloud::kMaxReplyBytes, "the declared length is accepted");
    require(*frame == input.substr(4, declared), "the body is exactly the declared bytes");
    require(zorv_pellux_common::text::is_valid_utf8(*frame), "the body is UTF-8");
  } else {
    require_clean(frame.error().details);
  }

  const auto token = provider::jamf::token_from_reply_bytes(input);
  if (token) {
    require(*token == provider::trim_token_text(input), "the Jamf token is the trimmed reply");
    require(token->starts_with("eyJ"), "a token begins with eyJ");
  } else {
    require_clean(token.error().details);
  }
  return 0;
}
