// The production HttpClient: blocking HTTPS over libcurl.
//
// What callers may rely on:
// - Every request, redirects included, is limited to 5 seconds. No response
//   by then: Timeout; a time-out while the body is read: Other.
// - Only https is spoken, for the request and for every redirect (up to 10).
// - Server certificates are checked against the built-in root set only
//   (builtin_roots.h); no file, setting or environment variable changes it.
// - Proxies come from the standard environment variables (ALL_PROXY,
//   HTTPS_PROXY, NO_PROXY, upper or lower case); no header is added.
// - A failed connect or TLS handshake, or a failed send, is Network; any other
//   failure before the response is Other.
// - One thread at a time; the client keeps its connection between requests.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/rollout/http_client.h"

namespace zorv_pellux_client_updater::rollout {

class StandardHttpClient final : public HttpClient {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{5000};

  // The production client. Fails with Other when the client cannot be built.
  static std::expected<std::shared_ptr<StandardHttpClient>, HttpError> create();

  // For tests only: trusts `roots_pem` (the built-in set when nothing),
  // routes connections as the curl CONNECT_TO entries say
  // ("host:port:connect-host:connect-port"), and uses no proxy.
  static std::expected<std::shared_ptr<StandardHttpClient>, HttpError> create_for_testing(
      std::optional<std::string> roots_pem, std::vector<std::string> connect_to);

  ~StandardHttpClient() override;
  StandardHttpClient(const StandardHttpClient&) = delete;
  StandardHttpClient& operator=(const StandardHttpClient&) = delete;

  std::expected<HttpResponse, HttpError> get(std::string_view url) override;

 private:
  struct Impl;
  explicit StandardHttpClient(std::unique_ptr<Impl> impl);
  static std::expected<std::shared_ptr<StandardHttpClient>, HttpError> build(std::optional<std::string> roots_pem,
                                                                             std::vector<std::string> connect_to,
                                                                             bool use_proxies);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorv_pellux_client_updater::rollout
