/*
 * Runs RolloutConfigService against a FakeHttpClient that answers from a fixed URL map, then
 * checks three things: the returned feed URL, the exact requests made in order, and the lines
 * logged under kRolloutLogTarget. OneCandidate drives try_resolve_from_distribution for a single
 * base URL through transport failures, status codes and document contents. CandidatesAndFallback
 * and EachCallStartsAgain drive resolve_appcast_url through the regional, default and non-regional
 * candidates and the legacy fallback. Every case builds its own client, service and LogCapture, so
 * requests and log events never carry over from one case to the next.
 */
#include "updater/rollout/rollout_config_service.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.h"
#include "common/region.h"
#include "log_capture.h"
#include "updater/endpoints.h"
#include "updater/rollout/rollout_config.h"

namespace zorv_pellux_client_updater::rollout {
namespace {

namespace logging = zorv_pellux_common::logging;
using Result = std::expected<HttpResponse, HttpError>;

// Answers by URL; a URL it was not given fails the test.
class FakeHttpClient final : public HttpClient {
 public:
  explicit FakeHttpClient(std::map<std::string, Result> answers) : answers_(std::move(answers)) {}
  Result get(std::string_view url) override {
    // The URL is recorded before the lookup, so an unexpected request still shows up in
    // `requested` and the order and count checks see it.
    requested.emplace_back(url);
    auto it = answers_.find(std::string(url));
    // ADD_FAILURE is non-fatal. The service gets an ordinary Other error and goes on to its next
    // candidate, so the rest of the test still runs.
    if (it == answers_.end()) {
      ADD_FAILURE() << "unexpected request " << url;
      return std::unexpected(HttpError::Other("unexpected"));
    }
    // Each call returns a copy of the stored answer, so asking for the same URL again gives the
    // same result; EachCallStartsAgain depends on this.
    return it->second;
  }
  std::vector<std::string> requested;

 private:
  std::map<std::string, Result> answers_;
};

// Each event as "LEVEL message k=v k=v".
std::vector<std::string> lines(const pellux_testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& e : log.events()) {
    // Only the rollout target is kept, so lines logged by other components cannot change the
    // expected lists.
    if (e.target != kRolloutLogTarget) continue;
    std::string line = std::string(logging::level_name(e.level)) + " " + e.message;
    // Fields are appended in the order the event holds them. The expected strings depend on that
    // order, for example "... base_url=<base> error=connection refused".
    for (const auto& [k, v] : e.fields) line += " " + k + "=" + v;
    out.push_back(line);
  }
  return out;
}

// The status is a separate argument, so a well-formed document can be paired with a failing status
// to show that the status is judged first.
Result ok(std::string body, std::uint16_t status = 200) { return HttpResponse{status, std::move(body)}; }

const std::string kDefault(endpoints::default_endpoint());
// This dereferences the optional, so the file assumes "eu-central-1" has a regional endpoint.
const std::string kEu(*endpoints::regional_endpoint("eu-central-1"));
const std::string kNonRegional(endpoints::kNonRegionalEndpoint);
// Never requested. It only comes back as the result when every candidate has failed.
const std::string kLegacy = "https://legacy.test/OSX/latest/appcast.xml";

// Builds the OSX document URL only; the OSX_ARM64 cases spell out their URLs in full.
std::string doc(std::string_view base) { return std::string(base) + "/OSX/latest/rollout-config.json"; }

// One candidate's document and the lines and result it gives.
TEST(RolloutConfigServiceTest, OneCandidate) {
  const std::string url = doc(kDefault);
  const std::string fetch = "DEBUG Fetching rollout config url=" + url;
  const std::string b = " base_url=" + kDefault;
  const std::string latest = kDefault + "/OSX/latest/appcast.xml";
  struct Case {
    Result answer;
    std::optional<std::string> feed;
    // Compared as the second and last log line of the case, after the fetch line.
    std::string line;  // the one line after "Fetching rollout config"
  };
  // Statuses 199, 404 and 503 are refused before the body is read, even when the body is valid,
  // while 299 is accepted. A three-element array is read positionally. A missing rolloutPercentage
  // acts as 0, which sends the client to the stable feed. With cohort 0 in these cases, a
  // threshold of 1 puts the client in and 0 puts it out. An empty activeVersion with percentage
  // 150 gives "empty or invalid" rather than the percentage warning, so the activeVersion check
  // comes first.
  const Case cases[] = {
      {std::unexpected(HttpError::Timeout()), std::nullopt, "WARN Rollout config fetch timed out" + b},
      {std::unexpected(HttpError::Network("connection refused")), std::nullopt,
       "WARN Rollout config fetch failed (network)" + b + " error=connection refused"},
      {std::unexpected(HttpError::Other("bad redirect")), std::nullopt,
       "WARN Unexpected error resolving rollout config" + b + " error=bad redirect"},
      {ok(R"({"activeVersion":"1.2.3","rolloutPercentage":100})", 404), std::nullopt,
       "WARN Rollout config fetch failed" + b + " status=404"},
      {ok("not even json", 503), std::nullopt, "WARN Rollout config fetch failed" + b + " status=503"},
      {ok(R"({"activeVersion":"1.2.3","rolloutPercentage":100})", 199), std::nullopt,
       "WARN Rollout config fetch failed" + b + " status=199"},
      {ok(R"({"activeVersion":"1.2.3","rolloutPercentage":100})", 299), latest,
       "DEBUG Client is in rollout cohort cohort=0 threshold=100 url=" + latest},
      {ok(R"({"activeVersion":"1.2.3","rolloutPercentage":1})"), latest,
       "DEBUG Client is in rollout cohort cohort=0 threshold=1 url=" + latest},
      {ok(R"(["1.2.3.4","",55])"), latest, "DEBUG Client is in rollout cohort cohort=0 threshold=55 url=" + latest},
      {ok(R"({"activeVersion":"1.2.3","stableVersion":"1.2.2","rolloutPercentage":0})"),
       kDefault + "/OSX/1.2.2/appcast.xml",
       "DEBUG Client is out of rollout cohort. Using stable appcast URL url=" + kDefault + "/OSX/1.2.2/appcast.xml"},
      {ok(R"({"activeVersion":"1.2.3","stableVersion":"01.2.2.7"})"), kDefault + "/OSX/01.2.2.7/appcast.xml",
       "DEBUG Client is out of rollout cohort. Using stable appcast URL url=" + kDefault + "/OSX/01.2.2.7/appcast.xml"},
      {ok(R"({"activeVersion":"1.2.3","rolloutPercentage":0})"), std::nullopt,
       "DEBUG No stable version available and out of cohort" + b},
      {ok(R"({"activeVersion":"1.2.3","stableVersion":"1.2","rolloutPercentage":0})"), std::nullopt,
       "WARN Rollout config has invalid stableVersion format" + b},
      {ok(R"({"activeVersion":"1.2.3","stableVersion":"1.2.2","rolloutPercentage":-1})"), std::nullopt,
       "WARN Rollout config has invalid rolloutPercentage" + b + " rollout_percentage=-1"},
      {ok(R"({"activeVersion":"1.2.3","rolloutPercentage":101})"), std::nullopt,
       "WARN Rollout config has invalid rolloutPercentage" + b + " rollout_percentage=101"},
      {ok(R"({"activeVersion":"1.2.3.4.5","rolloutPercentage":50})"), std::nullopt,
       "WARN Rollout config has invalid activeVersion format" + b},
      {ok(R"({"activeVersion":"1.2","rolloutPercentage":50})"), std::nullopt,
       "WARN Rollout config has invalid activeVersion format" + b},
      {ok(R"({"stableVersion":"1.2.2","rolloutPercentage":50})"), std::nullopt,
       "WARN Rollout config is empty or invalid" + b},
      {ok(R"({"activeVersion":"","rolloutPercentage":150})"), std::nullopt, "WARN Rollout config is empty or invalid" + b},
  };
  for (const auto& c : cases) {
    auto client = std::make_shared<FakeHttpClient>(std::map<std::string, Result>{{url, c.answer}});
    // Aggregate order: parent_region, http_client, regional_distribution, platform.
    RolloutConfigService service{"us-west-2", client, true, UpdatePlatform::OSX};
    pellux_testing::LogCapture log;
    EXPECT_EQ(service.try_resolve_from_distribution(kDefault), c.feed) << c.line;
    EXPECT_EQ(lines(log), (std::vector<std::string>{fetch, c.line}));
    // Exactly one request per case: a single candidate is never retried.
    EXPECT_EQ(client->requested, std::vector<std::string>{url});
  }
}

// Compares the logged error field with parse_rollout_config's own message for the same body, so
// the test holds even if the parser's wording changes. It relies on every body here failing to
// parse.
TEST(RolloutConfigServiceTest, UnreadableDocumentsCarryTheReadersText) {
  const std::string url = doc(kDefault);
  using namespace std::string_literals;
  for (const std::string& body :
       {""s, "   "s, R"({"stableVersion":null,"activeVersion":"1.2.3"})"s,
        R"({"activeVersion":"1.2.3","rolloutPercentage":50.0})"s, R"({"activeVersion":"1.2.3"} [])"s,
        R"({"activeVersion":"1.2.3","rolloutPercentage":100})" "\0garbage"s}) {
    auto client = std::make_shared<FakeHttpClient>(std::map<std::string, Result>{{url, ok(body)}});
    RolloutConfigService service{"us-west-2", client, true, UpdatePlatform::OSX};
    pellux_testing::LogCapture log;
    EXPECT_EQ(service.try_resolve_from_distribution(kDefault), std::nullopt);
    const auto warned = log.with_message("Rollout config is empty or invalid");
    // Exactly one warning: an unreadable document is reported once and gives nothing.
    ASSERT_EQ(warned.size(), 1u) << body;
    EXPECT_EQ(warned[0].field("base_url"), kDefault);
    EXPECT_EQ(warned[0].field("error"), parse_rollout_config(body).error());
  }
}

TEST(RolloutConfigServiceTest, CandidatesAndFallback) {
  const Result in_cohort = ok(R"({"activeVersion":"2.0.0","rolloutPercentage":100})");
  const Result down = std::unexpected(HttpError::Timeout());
  // The fallback line is logged only when a regional candidate exists and differs from the
  // default.
  const std::string fallback_line = "DEBUG Region QD failed, trying default fallback fallback=" + kDefault;
  const std::string legacy_line = "WARN All new distributions failed. Falling back to legacy appcast URL. parent_region=";
  struct Case {
    std::string name;
    bool regional;
    std::string parent_region;
    UpdatePlatform platform;
    std::map<std::string, Result> answers;
    std::string result;
    std::vector<std::string> requested;
    std::vector<std::string> extra_lines;  // lines besides each fetch's two
  };
  const std::string eu_arm = kEu + "/OSX_ARM64/latest/rollout-config.json";
  const std::string default_arm = kDefault + "/OSX_ARM64/latest/rollout-config.json";
  // "us-west-2" gives only the default fetch and no fallback line. "EU-CENTRAL-1" is not matched
  // in upper case, so it uses the default endpoint. With regional_distribution false, only the
  // non-regional endpoint is tried, and its failure goes straight to legacy. A 500 with an empty
  // body counts as a miss, just like a timeout.
  const Case cases[] = {
      {"regional hit", true, "eu-central-1", UpdatePlatform::OSX, {{doc(kEu), in_cohort}},
       kEu + "/OSX/latest/appcast.xml", {doc(kEu)}, {}},
      {"regional miss, default hit", true, "eu-central-1", UpdatePlatform::OSX,
       {{doc(kEu), down}, {doc(kDefault), in_cohort}}, kDefault + "/OSX/latest/appcast.xml",
       {doc(kEu), doc(kDefault)}, {fallback_line}},
      {"both miss", true, "eu-central-1", UpdatePlatform::OSX_ARM64,
       {{eu_arm, ok("", 500)}, {default_arm, down}}, kLegacy, {eu_arm, default_arm},
       {fallback_line, legacy_line + "eu-central-1"}},
      {"default region: no second fetch", true, "us-west-2", UpdatePlatform::OSX, {{doc(kDefault), down}}, kLegacy,
       {doc(kDefault)}, {legacy_line + "us-west-2"}},
      {"unknown region uses the default endpoint", true, "EU-CENTRAL-1", UpdatePlatform::OSX,
       {{doc(kDefault), down}}, kLegacy, {doc(kDefault)}, {legacy_line + "EU-CENTRAL-1"}},
      {"non-regional hit", false, "eu-central-1", UpdatePlatform::OSX, {{doc(kNonRegional), in_cohort}},
       kNonRegional + "/OSX/latest/appcast.xml", {doc(kNonRegional)}, {}},
      {"non-regional miss", false, "eu-central-1", UpdatePlatform::OSX, {{doc(kNonRegional), down}}, kLegacy,
       {doc(kNonRegional)}, {legacy_line + "eu-central-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<FakeHttpClient>(c.answers);
    RolloutConfigService service{c.parent_region, client, c.regional, c.platform};
    pellux_testing::LogCapture log;
    EXPECT_EQ(service.resolve_appcast_url(kLegacy), c.result);
    EXPECT_EQ(client->requested, c.requested);
    const auto got = lines(log);
    // Each fetch logs two lines, its fetch line and its outcome. For "both miss": 2 requests × 2 +
    // 2 extra lines = 6.
    EXPECT_EQ(got.size(), 2 * c.requested.size() + c.extra_lines.size());
    // Counting instead of comparing positions checks each extra line exactly once without fixing
    // where it falls among the fetch lines.
    for (const auto& line : c.extra_lines) {
      EXPECT_EQ(std::count(got.begin(), got.end(), line), 1) << line;
    }
    // When the legacy URL is returned, its warning must come after every other line.
    if (!c.extra_lines.empty() && c.result == kLegacy) {
      EXPECT_EQ(got.back(), c.extra_lines.back());
    }
  }
}

// Nothing is cached between calls: the second call repeats both requests. The document has no
// rolloutPercentage, so it counts as 0 and the stable 0.9.0 feed is chosen.
TEST(RolloutConfigServiceTest, EachCallStartsAgain) {
  auto client = std::make_shared<FakeHttpClient>(
      std::map<std::string, Result>{{doc(kEu), std::unexpected(HttpError::Network("x"))},
                                    {doc(kDefault), ok(R"({"activeVersion":"1.0.0","stableVersion":"0.9.0"})")}});
  RolloutConfigService service{"eu-central-1", client, true, UpdatePlatform::OSX};
  EXPECT_EQ(service.resolve_appcast_url(kLegacy), kDefault + "/OSX/0.9.0/appcast.xml");
  EXPECT_EQ(service.resolve_appcast_url(kLegacy), kDefault + "/OSX/0.9.0/appcast.xml");
  EXPECT_EQ(client->requested, (std::vector<std::string>{doc(kEu), doc(kDefault), doc(kEu), doc(kDefault)}));
}

// Timeout has fixed text. Network and Other prefix their own description.
TEST(HttpErrorTest, DisplayTexts) {
  EXPECT_EQ(to_string(HttpError::Timeout()), "request timed out");
  EXPECT_EQ(to_string(HttpError::Network("refused")), "network error: refused");
  EXPECT_EQ(to_string(HttpError::Other("bad url")), "http error: bad url");
}

}  // namespace
}  // namespace zorv_pellux_client_updater::rollout
