// JumpCloud's reply JSON and the redaction of its error output. A reply read
// by our reader agrees with a plain JSON parse (which would silently keep the
// last of two equal members, where ours refuses them); a token taken from it
// is the trimmed session; redact_jwts leaves no word holding "eyJ".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/provider/jumpcloud_messages.h"
#include "agent/provider/shared_rules.h"
#include "fuzz_support.h"

namespace {

using pellux_fuzz::require;
namespace provider = ovra_vpn_client_agent::provider;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto response = provider::jumpcloud::parse_response(input);
  if (response) {
    const auto doc = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
    require(!doc.is_discarded(), "what we accept is JSON");
    if (doc.is_object()) {
      require(doc.at("result").get<std::string>() == response->result, "result agrees with a plain parse");
      const bool has_session = doc.contains("session") && !doc.at("session").is_null();
      require((has_session ? doc.at("session").get<std::string>() : std::string()) == response->session,
              "session agrees with a plain parse");
    } else {
      require(doc.is_array() && doc.size() == 2, "the array form has two elements");
      require(doc[0].get<std::string>() == response->result, "result agrees with a plain parse");
    }
    const auto token = provider::jumpcloud::token_from_response(*response);
    if (token) {
      require(*token == provider::trim_token_text(response->session), "the token is the trimmed session");
      require(token->starts_with("eyJ"), "a token begins with eyJ");
    } else {
      require(token.error().details.contains("reason"), "every failure has a reason");
    }
  }

  const std::string redacted = provider::redact_jwts(input);
  require(redacted.find("eyJ") == std::string::npos, "no word holding eyJ survives redaction");
  return 0;
}
