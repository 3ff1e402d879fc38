// The rollout document from the update server: reading never throws or
// crashes, what it reads is UTF-8, and a document written back from what was
// read reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/base/text.h"
#include "fuzz_support.h"
#include "updater/rollout/rollout_config.h"

namespace {

namespace rollout = zorv_pellux_client_updater::rollout;
using pellux_fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::expected<rollout::RolloutConfig, std::string> read;
  try {
    read = rollout::parse_rollout_config(body);
  } catch (...) {
    require(false, "reading a rollout document never throws");
  }
  if (!read) {
    require(!read.error().empty(), "a failure has a description");
    return 0;
  }
  using zorv_pellux_common::text::is_valid_utf8;
  require(is_valid_utf8(read->active_version) && is_valid_utf8(read->stable_version), "versions read are UTF-8");

  const nlohmann::json again = {{"activeVersion", read->active_version},
                                {"stableVersion", read->stable_version},
                                {"rolloutPercentage", read->rollout_percentage}};
  const auto reread = rollout::parse_rollout_config(again.dump());
  require(reread.has_value() && *reread == *read, "a document written back reads the same");
  (void)rollout::is_valid_version(read->active_version);
  return 0;
}
