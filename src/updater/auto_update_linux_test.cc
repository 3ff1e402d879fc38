// The auto-update steps where the test reaches into what only Linux has: the
// C library's heap settings under an address-space limit, and the update
// framework's stand-in with its hooks.
#include "updater/auto_update.h"

#include <malloc.h>

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "memory_use.h"
#include "update_framework_hooks.h"
#include "update_server_fixture.h"
#include "updater/endpoints.h"
#include "updater/platform/objc_runtime_linux.h"
#include "updater/platform/update_framework_linux.h"
#include "updater/rollout/standard_http_client.h"
#include "updater/test_connect.h"
#include "updater/updater_config.h"

namespace zorv_pellux_client_updater::auto_update {
namespace {

// Fetches one URL, whatever it is asked for.
class OneUrlHttpClient final : public rollout::HttpClient {
 public:
  OneUrlHttpClient(std::shared_ptr<rollout::HttpClient> client, std::string url)
      : client_(std::move(client)), url_(std::move(url)) {}
  std::expected<rollout::HttpResponse, rollout::HttpError> get(std::string_view) override { return client_->get(url_); }

 private:
  std::shared_ptr<rollout::HttpClient> client_;
  std::string url_;
};

// Endless rollout documents in a process that has little address space left:
// the script still gets a URL.
TEST(BackgroundResolutionTest, UnderAnAddressSpaceLimitTheLegacyUrlIsHandedOver) {
  pellux_testing::UpdateServerFixture server;
  const std::string out = pellux_testing::in_child(
      [&server]() -> std::string {
        ::mallopt(M_ARENA_MAX, 1);  // threads share one heap: no reservations of their own
        auto rt = std::make_shared<runtime::Runtime>(zorv_pellux_common::real_clock(), runtime::Options{.worker_threads = 2});
        rt->block_on([](runtime::Runtime& r) -> asio::awaitable<void> {
          co_await r.run_blocking([] {});  // the pool thread the task runs on is there from now on
        }(*rt));
        auto real = rollout::StandardHttpClient::create_for_testing(server.ca_pem(), server.routes());
        if (!real) return "no client: " + rollout::to_string(real.error());
        auto endless = std::make_shared<OneUrlHttpClient>(*real, std::string(endpoints::default_endpoint()) + "/endless");
        if (!pellux_testing::limit_address_space_growth(96u << 20)) return "no limit";
        std::promise<std::string> delivered;
        start_resolution(
            rt, connect_to("/nonexistent/daemon.sock"),
            [endless] { return std::expected<std::shared_ptr<rollout::HttpClient>, rollout::HttpError>(endless); },
            [&delivered](std::string url) { delivered.set_value(std::move(url)); });
        auto future = delivered.get_future();
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no URL";
        return future.get();
      },
      false);
  EXPECT_EQ(out, UpdaterConfig::for_current_platform(std::nullopt, true).legacy_appcast_url);
}

TEST(FinishAutoUpdateTest, DrivesTheUpdateFramework) {
  const std::string out = pellux_testing::in_child(
      [] {
        auto& framework = platform::stand_in_update_framework();
        auto& hooks = platform::update_framework_hooks();
        hooks.clear_messages();
        std::string out = is_update_installing() ? "installing" : "idle";
        finish_auto_update("https://feed.test/OSX/latest/appcast.xml");
        out += " " + std::to_string(hooks.messages().size());
        out += " " + framework.ask_feed_url().value_or("nil");
        framework.will_install_update(framework.make_item(platform::linux_objc_runtime().make_string("9.9.9")));
        out += is_update_installing() ? " installing" : " idle";
        return out;
      },
      false);
  EXPECT_EQ(out, "idle 4 https://feed.test/OSX/latest/appcast.xml installing");
}

}  // namespace
}  // namespace zorv_pellux_client_updater::auto_update
