// The CrowdStrike data file's text as the provider takes it (the read has
// made sure it is UTF-8): a token is the trimmed text and begins with "eyJ";
// every failure names its reason and the path; a rejected text shows only its
// length, and no other detail could carry the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/provider/crowdstrike.h"
#include "agent/provider/shared_rules.h"
#include "common/base/text.h"
#include "fuzz_support.h"

namespace {

using pellux_fuzz::require;
namespace provider = ovra_vpn_client_agent::provider;

constexpr std::string_view kPath = "/Library/Application Support/CrowdStrike/ZeroTrustAssessment/data.zta";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!zorv_pellux_common::text::is_valid_utf8(input)) return 0;
  const std::string_view trimmed = provider::trim_token_text(input);

  const auto result = provider::crowdstrike_token_from_text(kPath, input);
  if (result) {
    require(*result == trimmed, "the token is the trimmed text");
    require(result->starts_with("eyJ"), "a token begins with eyJ");
    require(result->size() <= provider::CrowdStrikeProvider::kMaxTokenBytes, "a token is within the limit");
    return 0;
  }
  const auto& details = result.error().details;
  require(details.contains("reason"), "every failure has a reason");
  require(details.at("path") == kPath, "every failure names the path");
  const std::string& reason = details.at("reason");
  if (reason == "not_a_jwt") {
    require(details.at("response") == "<redacted:len=" + std::to_string(trimmed.size()) + ">",
            "a rejected text shows only its length");
  }
  // The text itself has no key to travel in.
  for (const auto& [key, value] : details) {
    require(key == "reason" || key == "path" || key == "size_bytes" || key == "response",
            "only the reason, the path, a size or the redacted text");
  }
  return 0;
}
