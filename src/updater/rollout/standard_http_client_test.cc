/*
 * Tests StandardHttpClient against UpdateServerFixture, a local HTTPS server that kHost is routed
 * to through curl CONNECT_TO entries. Most tests build a client that trusts the fixture's CA and
 * check either a response or the HttpError kind and a fragment of its description. Other tests
 * cover the built-in root set, the TLS 1.2 floor checked in child processes, proxies given to
 * create_for_testing or taken from the environment, and the body limit with a check on resident
 * memory. The ProductionTest cases use create(), so they depend on the environment ScopedEnv sets.
 */
#include "updater/rollout/standard_http_client.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "log_capture.h"
#include "memory_use.h"
#include "scratch_dir.h"
#include "update_server_fixture.h"
#include "updater/endpoints.h"
#include "updater/rollout/rollout_config_service.h"

namespace zorv_pellux_client_updater::rollout {
namespace {

const std::string kHost(endpoints::default_endpoint());  // https://<a name the test certificate covers>

// Sets an environment variable for the scope and restores what was there.
class ScopedEnv {
 public:
  // The old value is saved before it is overwritten. name_ keeps only the pointer, so the name
  // must outlive the object; the callers here pass literals or constants.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Copies are deleted so the restore happens exactly once, in destruction order.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class StandardHttpClientTest : public ::testing::Test {
 protected:
  // When the client cannot be built, the EXPECT records the failure and the helper returns null.
  std::shared_ptr<StandardHttpClient> client_trusting_test_ca() {
    auto client = StandardHttpClient::create_for_testing(server_.ca_pem(), server_.routes());
    EXPECT_TRUE(client.has_value());
    return client ? *client : nullptr;
  }
  pellux_testing::UpdateServerFixture server_;
};

TEST_F(StandardHttpClientTest, ResponsesWhateverTheStatus) {
  auto client = client_trusting_test_ca();
  struct Case {
    std::string path;
    std::uint16_t status;
    std::string body;
  };
  // A 503 or 404 still comes back as a response carrying its body: the client does not judge the
  // status. Following an https redirect ends in the same final response as /ok.
  const Case cases[] = {
      {"/ok", 200, "hi\xEF\xBF\xBD!"},
      {"/status/503", 503, "ignored"},
      {"/status/404", 404, "ignored"},
      {"/redirect/https", 200, "hi\xEF\xBF\xBD!"},
  };
  for (const auto& c : cases) {
    auto response = client->get(kHost + c.path);
    ASSERT_TRUE(response.has_value()) << c.path << ": " << response.error();
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->body, c.body) << c.path;
  }
}

TEST_F(StandardHttpClientTest, FailuresAreClassified) {
  auto client = client_trusting_test_ca();
  struct Case {
    std::string url;
    HttpError::Kind kind;
    std::string description_part;
  };
  const std::string plain_host = "http" + kHost.substr(5);
  // An empty description_part matches any text. The URL with an embedded NUL is built with an
  // explicit length of 32, so the NUL stays in. get refuses it as malformed instead of letting a C
  // string cut it short.
  const Case cases[] = {
      {kHost + "/redirect/http", HttpError::Kind::Other, "Unsupported protocol"},
      {plain_host + "/ok", HttpError::Kind::Other, "Unsupported protocol"},
      {"not a url", HttpError::Kind::Other, ""},
      {"https://:443/no-host", HttpError::Kind::Other, ""},
      {std::string("https://x\0y.vpn-client.ovra.com/ok", 32), HttpError::Kind::Other, ""},
      // The certificate does not name this host.
      {"https://elsewhere.example/ok", HttpError::Kind::Network, "certificate"},
  };
  for (const auto& c : cases) {
    auto response = client->get(c.url);
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_EQ(response.error().kind, c.kind) << c.url << ": " << response.error();
    EXPECT_NE(response.error().description.find(c.description_part), std::string::npos) << response.error();
  }
}

TEST_F(StandardHttpClientTest, BuiltInRootsRefuseTheTestCertificate) {
  // Not even the TLS library's own variables bring the system store (or any
  // other file) in.
  pellux_testing::ScratchDir dir("pellux-roots");
  // These variables point the TLS library and curl at a file and a directory holding the test CA.
  // With nullopt roots, the client's certificate check must still fail.
  std::ofstream(dir / "ca.pem") << server_.ca_pem();
  ScopedEnv cert_file("SSL_CERT_FILE", dir / "ca.pem");
  ScopedEnv cert_dir("SSL_CERT_DIR", dir.path());
  ScopedEnv curl_bundle("CURL_CA_BUNDLE", dir / "ca.pem");
  // connect_to_all routes every host to the fixture, so the failure can only come from trust, not
  // from reaching the server.
  auto client = StandardHttpClient::create_for_testing(std::nullopt, {server_.connect_to_all()});
  ASSERT_TRUE(client.has_value());
  auto response = (*client)->get(kHost + "/ok");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::Network) << response.error();
  EXPECT_NE(response.error().description.find("certificate"), std::string::npos) << response.error();
}

TEST_F(StandardHttpClientTest, ConnectionRefusedIsANetworkError) {
  // Nothing listens on port 1 of the loopback address.
  auto client = StandardHttpClient::create_for_testing(server_.ca_pem(), {"::127.0.0.1:1"});
  ASSERT_TRUE(client.has_value());
  auto response = (*client)->get(kHost + "/ok");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::Network) << response.error();
}

TEST_F(StandardHttpClientTest, NoResponseTimesOutAtTheLimit) {
  auto client = client_trusting_test_ca();
  const auto start = std::chrono::steady_clock::now();
  auto response = client->get(kHost + "/hang");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), HttpError::Timeout());
  // Allows 100 ms of slack under the 5-second limit. The 30-second ceiling only catches a hang.
  EXPECT_GE(elapsed, StandardHttpClient::kTimeLimit - std::chrono::milliseconds(100));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST_F(StandardHttpClientTest, TimeOutWhileReadingTheBodyIsOther) {
  auto client = client_trusting_test_ca();
  // Headers arrive and then the body stalls, so the time-out comes after the response arrived and
  // is Other.
  auto response = client->get(kHost + "/stall-body");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::Other) << response.error();
}

TEST_F(StandardHttpClientTest, BodyThatNeverEndsIsCutShort) {
  auto client = client_trusting_test_ca();
  // The peak is reset first, so VmHWM measures only this request's growth against the VmRSS taken
  // just before.
  ASSERT_TRUE(pellux_testing::reset_peak_resident());
  const std::size_t resident_before = pellux_testing::memory_figure("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto response = client->get(kHost + "/endless");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::size_t peak = pellux_testing::memory_figure("VmHWM");
  ASSERT_FALSE(response.has_value());
  // 65536 is kMaxBodyBytes, 64 × 1024.
  EXPECT_EQ(response.error(), HttpError::Other("response body longer than 65536 bytes"));
  // Finishing under the time limit shows the transfer was stopped by size, not by the time-out.
  EXPECT_LT(elapsed, StandardHttpClient::kTimeLimit + std::chrono::milliseconds(100));
  // 16u << 20 is 16 MiB, far above the 64 KiB cap. Growth within this bound means the endless body
  // was not buffered.
  EXPECT_LT(peak, resident_before + (16u << 20)) << "peak " << peak << " from " << resident_before;
  // The client is still good for the next request.
  auto next = client->get(kHost + "/ok");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(next->status, 200);
}

// libcurl follows every 3xx that names a location; the class of the failure
// is that of the hop that failed.
TEST_F(StandardHttpClientTest, FollowedRedirectsKeepTheClassOfTheLastHop) {
  auto client = client_trusting_test_ca();
  struct Case {
    int status;
    std::string host;
    HttpError::Kind kind;
  };
  const std::string silent(pellux_testing::UpdateServerFixture::kSilentHost);
  const Case cases[] = {
      {300, silent, HttpError::Kind::Timeout},
      // The certificate does not name elsewhere.example.
      {300, "elsewhere.example", HttpError::Kind::Network},
      {301, "elsewhere.example", HttpError::Kind::Network},
      {302, "elsewhere.example", HttpError::Kind::Network},
      {303, "elsewhere.example", HttpError::Kind::Network},
      {304, "elsewhere.example", HttpError::Kind::Network},
      {305, "elsewhere.example", HttpError::Kind::Network},
      {307, "elsewhere.example", HttpError::Kind::Network},
      {308, "elsewhere.example", HttpError::Kind::Network},
      {399, "elsewhere.example", HttpError::Kind::Network},
  };
  for (const auto& c : cases) {
    const std::string url = kHost + "/redirect/" + std::to_string(c.status) + "/" + c.host;
    auto response = client->get(url);
    // The message streams the unexpected status only when a response came back.
    ASSERT_FALSE(response.has_value()) << url << " gave " << response->status;
    EXPECT_EQ(response.error().kind, c.kind) << url << ": " << response.error();
  }
}

// The class follows what libcurl did with a header block, not what its lines
// look like: each block here is written as it stands and nothing follows it.
TEST_F(StandardHttpClientTest, MisleadingHeaderLinesDoNotChangeTheClass) {
  auto client = client_trusting_test_ca();
  struct Case {
    std::string block;
    HttpError::Kind kind;
  };
  const Case cases[] = {
      // libcurl follows the first location, to the silent host.
      {"second-empty-location", HttpError::Kind::Timeout},
      {"status-line-as-header-name", HttpError::Kind::Timeout},
      // The final response's body never comes.
      {"redirect-status-as-header-name", HttpError::Kind::Other},
      // A location of white space only is not followed.
      {"blank-location", HttpError::Kind::Other},
      // The redirect's response arrived; libcurl waits for its body before it
      // follows.
      {"redirect-then-stall", HttpError::Kind::Other},
      // An interim response is not the response.
      {"continue-then-stall", HttpError::Kind::Timeout},
      {"continue-then-stall-in-body", HttpError::Kind::Other},
  };
  for (const auto& c : cases) {
    auto response = client->get(kHost + "/raw/" + c.block);
    ASSERT_FALSE(response.has_value()) << c.block << " gave " << response->status;
    EXPECT_EQ(response.error().kind, c.kind) << c.block << ": " << response.error();
  }
}

TEST_F(StandardHttpClientTest, OverHttp2FailuresHaveTheSameClasses) {
  auto client = StandardHttpClient::create_for_testing(server_.ca_pem(), server_.routes_over_http2());
  ASSERT_TRUE(client.has_value());
  // The "2.0" body confirms the connection really uses HTTP/2 before the failure cases run.
  auto version = (*client)->get(kHost + "/http-version");
  ASSERT_TRUE(version.has_value()) << version.error();
  ASSERT_EQ(version->body, "2.0");
  struct Case {
    std::string path;
    HttpError::Kind kind;
  };
  const Case cases[] = {
      {"/hang", HttpError::Kind::Timeout},
      {"/stall-body", HttpError::Kind::Other},
      {"/redirect/302/" + std::string(pellux_testing::UpdateServerFixture::kSilentHost), HttpError::Kind::Timeout},
      {"/redirect/302/elsewhere.example", HttpError::Kind::Network},
  };
  for (const auto& c : cases) {
    auto response = (*client)->get(kHost + c.path);
    ASSERT_FALSE(response.has_value()) << c.path << " gave " << response->status;
    EXPECT_EQ(response.error().kind, c.kind) << c.path << ": " << response.error();
  }
  // After the failures, the same client still follows a redirect to a 200.
  auto redirected = (*client)->get(kHost + "/redirect/https");
  ASSERT_TRUE(redirected.has_value()) << redirected.error();
  EXPECT_EQ(redirected->status, 200);
}

// The TLS library reads its configuration once, when it starts: each request
// runs in a fresh process, under an OpenSSL configuration that allows TLS 1.0
// at security level 0.
TEST_F(StandardHttpClientTest, TlsOlderThan12IsRefusedWhateverTheTlsLibrarySays) {
  pellux_testing::ScratchDir dir("pellux-tls-floor");
  // Allows TLS 1.0 at security level 0. The child inherits this configuration through
  // OPENSSL_CONF.
  std::ofstream(dir / "permissive.cnf") << "openssl_conf = openssl_init\n"
                                           "[openssl_init]\n"
                                           "ssl_conf = ssl_sect\n"
                                           "[ssl_sect]\n"
                                           "system_default = system_default_sect\n"
                                           "[system_default_sect]\n"
                                           "MinProtocol = TLSv1\n"
                                           "CipherString = DEFAULT@SECLEVEL=0\n";
  std::ofstream(dir / "ca.pem") << server_.ca_pem();
  ScopedEnv conf("OPENSSL_CONF", dir / "permissive.cnf");
  struct Case {
    std::string version;
    std::string outcome_start;
    std::string s_client_flag;  // for the old versions
  };
  const Case cases[] = {
      {"TLSv1", "Network: network error: SSL connect error", "-tls1"},
      {"TLSv1.1", "Network: network error: SSL connect error", "-tls1_1"},
      {"TLSv1.2", "response 200", ""},
      {"TLSv1.3", "response 200", ""},
  };
  for (const auto& c : cases) {
    // The s_client handshake proves that the server and OpenSSL under this configuration accept
    // the old version, so the refusal can only come from the client's own floor.
    if (!c.s_client_flag.empty()) {
      // The server speaks it, and OpenSSL so configured would too.
      const auto handshake =
          pellux_testing::run_program("/usr/bin/openssl", {"s_client", "-brief", c.s_client_flag, "-connect",
                                                           "127.0.0.1:" + std::to_string(server_.tls_port(c.version))});
      ASSERT_TRUE(WIFEXITED(handshake.status) && WEXITSTATUS(handshake.status) == 0)
          << c.version << ": " << handshake.status << " " << handshake.output;
    }
    // The child takes the CA file, the URL and then the routes. Its output starts with the outcome
    // text.
    std::vector<std::string> arguments{dir / "ca.pem", kHost + "/ok"};
    for (auto& route : server_.routes_over_tls(c.version)) arguments.push_back(route);
    const auto run = pellux_testing::run_program(PELLUX_UPDATER_HTTPS_GET, arguments);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << c.version << ": " << run.status;
    EXPECT_TRUE(run.output.starts_with(c.outcome_start)) << c.version << ": " << run.output;
  }
}

// Through a proxy's tunnel a failure has the class it has without the proxy;
// the proxy refusing the tunnel is a failure to connect.
TEST_F(StandardHttpClientTest, BehindAProxyFailuresKeepTheirClass) {
  struct Case {
    std::string what;
    bool trust_test_ca;
    std::string url;
    std::optional<HttpError::Kind> kind;  // nothing: a response
    std::string description_part;
  };
  const Case cases[] = {
      {"response", true, kHost + "/ok", std::nullopt, ""},
      {"untrusted certificate", false, kHost + "/ok", HttpError::Kind::Network, "certificate"},
      {"silent tunnel", true, "https://" + std::string(pellux_testing::UpdateServerFixture::kSilentHost) + "/ok",
       HttpError::Kind::Timeout, ""},
      {"tunnel refused", true, "https://refuse.vpn-client.ovra.com/ok", HttpError::Kind::Network, "502"},
      {"time-out in the body", true, kHost + "/stall-body", HttpError::Kind::Other, ""},
  };
  for (const auto& c : cases) {
    // Each case builds its own client through the fixture's proxy. Without the test CA, the
    // built-in roots reject the certificate inside the tunnel, which is Network.
    auto client = StandardHttpClient::create_for_testing(c.trust_test_ca ? std::optional(server_.ca_pem()) : std::nullopt,
                                                         {}, server_.proxy_url());
    ASSERT_TRUE(client.has_value()) << c.what;
    auto response = (*client)->get(c.url);
    if (!c.kind) {
      ASSERT_TRUE(response.has_value()) << c.what << ": " << response.error();
      EXPECT_EQ(response->status, 200) << c.what;
      continue;
    }
    ASSERT_FALSE(response.has_value()) << c.what << " gave " << response->status;
    EXPECT_EQ(response.error().kind, *c.kind) << c.what << ": " << response.error();
    // For a refused tunnel, the proxy's 502 answer to CONNECT appears in the description.
    EXPECT_NE(response.error().description.find(c.description_part), std::string::npos)
        << c.what << ": " << response.error();
  }
}

TEST_F(StandardHttpClientTest, ServiceResolvesTheFeedOverHttps) {
  // "us-west-2" means only the default endpoint is fetched. The expected latest OSX_ARM64 feed
  // shows the fixture's document places the client in its cohort.
  RolloutConfigService service{"us-west-2", client_trusting_test_ca(), true, UpdatePlatform::OSX_ARM64};
  pellux_testing::LogCapture log;
  EXPECT_EQ(service.resolve_appcast_url("https://legacy.test/x.xml"), kHost + "/OSX_ARM64/latest/appcast.xml");
}

TEST(StandardHttpClientProductionTest, ProxiesComeFromTheEnvironment) {
  // A proxy that refuses: the failure names it, so the request went its way.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    ScopedEnv proxy(name, "http://127.0.0.1:1");
    auto client = StandardHttpClient::create();
    ASSERT_TRUE(client.has_value());
    auto response = (*client)->get(kHost + "/x");
    ASSERT_FALSE(response.has_value()) << name;
    EXPECT_EQ(response.error().kind, HttpError::Kind::Network) << name << ": " << response.error();
    // The description names the proxy's address, which shows the request went through it and not
    // straight to kHost.
    EXPECT_NE(response.error().description.find("127.0.0.1 port 1"), std::string::npos)
        << name << ": " << response.error();
  }
}

TEST(StandardHttpClientProductionTest, RefusesPlainHttp) {
  auto client = StandardHttpClient::create();
  ASSERT_TRUE(client.has_value());
  // Plain http is refused as Other, even to a port nothing listens on. The scheme check happens
  // before any connection attempt, so it is not a Network failure.
  auto response = (*client)->get("http://127.0.0.1:1/");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::Other) << response.error();
}

}  // namespace
}  // namespace zorv_pellux_client_updater::rollout
