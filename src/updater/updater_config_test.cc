/*
 * Checks UpdaterConfig against a system whose Apple-silicon answer is fixed per case. It covers
 * the architecture decision, the legacy feed URL, region resolution, the platform names, the shape
 * of the signing key and the endpoint table.
 */
#include "updater/updater_config.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/base/platform/system_platform.h"
#include "common/region.h"
#include "updater/endpoints.h"

namespace zorv_pellux_client_updater {
namespace {

namespace region = zorv_pellux_common::region;

// A system whose "hw.optional.arm64" answer is chosen by the test.
class FixedSysctl final : public zorv_pellux_common::platform::SystemPlatform {
 public:
  explicit FixedSysctl(std::optional<std::int32_t> arm64) : arm64_(arm64) {}
  // Every queried name is kept in asked_, which is mutable because the override is const, so a
  // test can prove which names were read; any name but hw.optional.arm64 answers nullopt.
  std::optional<std::int32_t> sysctl_int32(std::string_view name) const override {
    asked_.insert(std::string(name));
    return name == "hw.optional.arm64" ? arm64_ : std::nullopt;
  }
  std::optional<std::string> os_product_version() const override { return std::nullopt; }
  std::size_t usable_cpu_count() const override { return 1; }
  mutable std::set<std::string> asked_;

 private:
  std::optional<std::int32_t> arm64_;
};

TEST(UpdaterConfigTest, ArchitectureAndLegacyFeed) {
  struct Case {
    std::optional<std::int32_t> arm64;
    bool regional;
    bool is_arm64;
    std::string legacy;
  };
  // Only an answer of exactly 1 selects OSX_ARM64; a missing answer, 0 and 2 all fall back to OSX,
  // and the regional flag alone picks the host.
  const Case cases[] = {
      {std::nullopt, true, false, "https://downloads-regional.vpn-client.ovra.com/OSX/latest/appcast.xml"},
      {1, true, true, "https://downloads-regional.vpn-client.ovra.com/OSX_ARM64/latest/appcast.xml"},
      {0, true, false, "https://downloads-regional.vpn-client.ovra.com/OSX/latest/appcast.xml"},
      {2, false, false, "https://downloads.vpn-client.ovra.com/OSX/latest/appcast.xml"},
      {1, false, true, "https://downloads.vpn-client.ovra.com/OSX_ARM64/latest/appcast.xml"},
  };
  for (const auto& c : cases) {
    FixedSysctl system(c.arm64);
    const auto config = UpdaterConfig::for_platform(system, std::nullopt, c.regional);
    SCOPED_TRACE(c.legacy);
    // The configuration asks the system for this one name and nothing else.
    EXPECT_EQ(system.asked_, std::set<std::string>{"hw.optional.arm64"});
    EXPECT_EQ(config.is_arm64, c.is_arm64);
    EXPECT_EQ(config.platform(), c.is_arm64 ? UpdatePlatform::OSX_ARM64 : UpdatePlatform::OSX);
    EXPECT_EQ(config.legacy_appcast_url, c.legacy);
    EXPECT_EQ(config.regional_distribution, c.regional);
    EXPECT_EQ(config.expected_ed25519_key, kExpectedEd25519Key);
  }
}

TEST(UpdaterConfigTest, RegionIsResolvedOntoTheSupportedSet) {
  FixedSysctl system(std::nullopt);
  EXPECT_EQ(UpdaterConfig::for_platform(system, std::nullopt, true).endpoint_region, region::kDefaultRegion);
  EXPECT_EQ(UpdaterConfig::for_platform(system, "eu-central-1", true).endpoint_region, "eu-central-1");
  // Only agreement with resolve_region is required here, not a particular result.
  EXPECT_EQ(UpdaterConfig::for_platform(system, "eu-north-1", true).endpoint_region,
            region::resolve_region("eu-north-1"));
  // An unknown region falls back to the default rather than failing.
  EXPECT_EQ(UpdaterConfig::for_platform(system, "mars-1", true).endpoint_region, region::kDefaultRegion);
}

TEST(UpdaterConfigTest, PlatformNames) {
  EXPECT_EQ(platform_name(UpdatePlatform::OSX), "OSX");
  EXPECT_EQ(platform_name(UpdatePlatform::OSX_ARM64), "OSX_ARM64");
  EXPECT_EQ(platform_name(UpdatePlatform::WPF), "WPF");
  EXPECT_EQ(platform_name(UpdatePlatform::WPF_ARM64), "WPF_ARM64");
}

TEST(UpdaterConfigTest, SigningKeyIsA32ByteBase64Key) {
  const std::string_view key = kExpectedEd25519Key;
  // 32 bytes are ten 3-byte groups plus 2 bytes, so Base64 needs 11 four-character groups, 44
  // characters, the last ending in exactly one '='.
  ASSERT_EQ(key.size(), 44u);
  EXPECT_EQ(key.back(), '=');
  EXPECT_NE(key[42], '=');  // one pad character: 32 bytes
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  EXPECT_EQ(key.substr(0, 43).find_first_not_of(alphabet), std::string_view::npos);
}

TEST(EndpointsTest, ElevenDistinctHttpsBaseUrls) {
  std::set<std::string_view> urls;
  std::set<std::string_view> regions;
  for (const auto& e : endpoints::regional_endpoints()) {
    urls.insert(e.base_url);
    regions.insert(e.region);
    EXPECT_EQ(region::resolve_region(e.region), e.region) << "not a supported region: " << e.region;
  }
  // Eight distinct regions; together with the non-regional endpoint and both legacy feed hosts the
  // set must reach 11 URLs, so no two entries may share a base URL.
  EXPECT_EQ(regions.size(), 8u);
  urls.insert(endpoints::kNonRegionalEndpoint);
  urls.insert(endpoints::kLegacyFeedHost);
  urls.insert(endpoints::kLegacyRegionalFeedHost);
  EXPECT_EQ(urls.size(), 11u);
  for (auto url : urls) {
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_EQ(url.find('/', 8), std::string_view::npos) << url;
  }
  EXPECT_EQ(endpoints::default_endpoint(), endpoints::regional_endpoint(region::kDefaultRegion));
}

}  // namespace
}  // namespace zorv_pellux_client_updater
