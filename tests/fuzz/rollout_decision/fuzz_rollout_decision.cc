// The rollout decision over fuzzed server answers (a failure of the request,
// any status, any body), against a model of the rule: only a 2xx answer whose
// document reads, with an active version of three or four dot-separated
// groups of digits and a percentage from 0 to 100, gives a feed; a positive
// percentage gives <base>/<platform>/latest/appcast.xml, otherwise a valid
// stable version gives <base>/<platform>/<stable>/appcast.xml, else nothing.
// The document is asked for at <base>/<platform>/latest/rollout-config.json.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "updater/rollout/rollout_config.h"
#include "updater/rollout/rollout_config_service.h"

namespace {

namespace rollout = zorv_pellux_client_updater::rollout;
using pellux_fuzz::require;
using zorv_pellux_client_updater::UpdatePlatform;

// Answers every request with one fuzzed outcome and keeps the URLs asked for.
class FakeServer final : public rollout::HttpClient {
 public:
  explicit FakeServer(std::expected<rollout::HttpResponse, rollout::HttpError> answer) : answer_(std::move(answer)) {}
  std::expected<rollout::HttpResponse, rollout::HttpError> get(std::string_view url) override {
    urls.emplace_back(url);
    return answer_;
  }
  std::vector<std::string> urls;

 private:
  std::expected<rollout::HttpResponse, rollout::HttpError> answer_;
};

bool version_of_groups(std::string_view v) {
  int groups = 0;
  for (;;) {
    const std::size_t dot = v.find('.');
    const std::string_view group = v.substr(0, dot);
    if (group.empty() || group.find_first_not_of("0123456789") != std::string_view::npos) return false;
    ++groups;
    if (dot == std::string_view::npos) return groups == 3 || groups == 4;
    v.remove_prefix(dot + 1);
  }
}

std::optional<std::string> model(const std::expected<rollout::HttpResponse, rollout::HttpError>& answer,
                                 const std::string& prefix) {
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  const auto config = rollout::parse_rollout_config(answer->body);
  if (!config || !version_of_groups(config->active_version)) return std::nullopt;
  if (config->rollout_percentage < 0 || config->rollout_percentage > 100) return std::nullopt;
  if (config->rollout_percentage > 0) return prefix + "/latest/appcast.xml";
  if (!version_of_groups(config->stable_version)) return std::nullopt;
  return prefix + "/" + config->stable_version + "/appcast.xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const UpdatePlatform platform =
      in.PickValueInArray({UpdatePlatform::OSX, UpdatePlatform::OSX_ARM64, UpdatePlatform::WPF, UpdatePlatform::WPF_ARM64});
  const std::string base = in.ConsumeRandomLengthString(48);
  std::expected<rollout::HttpResponse, rollout::HttpError> answer;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: answer = std::unexpected(rollout::HttpError::Timeout()); break;
    case 1: answer = std::unexpected(rollout::HttpError::Network(in.ConsumeRandomLengthString(16))); break;
    case 2: answer = std::unexpected(rollout::HttpError::Other(in.ConsumeRandomLengthString(16))); break;
    case 3: {
      // A document written from fuzzed values, so that most answers read.
      const std::uint16_t status = in.ConsumeIntegralInRange<std::uint16_t>(100, 599);
      const std::int32_t percentage = in.ConsumeIntegralInRange(-2, 102);
      const std::string active = in.ConsumeRandomLengthString(16);
      const std::string stable = in.ConsumeRandomLengthString(16);
      nlohmann::json doc = {{"activeVersion", active}, {"rolloutPercentage", percentage}};
      if (!stable.empty()) doc["stableVersion"] = stable;
      answer = rollout::HttpResponse{status, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
      break;
    }
    default: {
      const std::uint16_t status = in.ConsumeIntegral<std::uint16_t>();
      answer = rollout::HttpResponse{status, in.ConsumeRemainingBytesAsString()};
      break;
    }
  }

  auto server = std::make_shared<FakeServer>(answer);
  const rollout::RolloutConfigService service{"", server, true, platform};
  const std::string prefix = base + "/" + std::string(zorv_pellux_client_updater::platform_name(platform));
  const std::optional<std::string> feed = service.try_resolve_from_distribution(base);
  require(server->urls.size() == 1 && server->urls[0] == prefix + "/latest/rollout-config.json",
          "the document is asked for once, at its place");
  require(feed == model(answer, prefix), "the feed follows the rollout rule");
  return 0;
}
