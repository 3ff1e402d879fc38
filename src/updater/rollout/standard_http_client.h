// The production HttpClient: blocking HTTPS over libcurl.
//
// What callers may rely on:
// - Every request, redirects included, is limited to 5 seconds. No response
//   by then: Timeout; a time-out while the body is read: Other.
// - A body longer than kMaxBodyBytes stops the transfer there: Other.
// - Only https is spoken, for the request and for every redirect (up to 10).
//   Whatever libcurl follows is a redirect, so the failure of the last hop is
//   classified as if it had been the first: before the headers of its
//   response are complete by its cause, after them Other (the body of a
//   redirect, which libcurl reads before it follows, included). Which
//   response was followed, and when its headers ended, is libcurl's own
//   account, not a reading of the header lines.
// - TLS 1.2 or newer only, to the server and to a proxy.
// - Server certificates are checked against the built-in root set only
//   (builtin_roots.h); no file, setting or environment variable changes it,
//   nor the TLS floor.
// - Proxies come from the standard environment variables (ALL_PROXY,
//   HTTPS_PROXY, NO_PROXY, upper or lower case); no header is added. The
//   proxy's answer to CONNECT is never taken for the response: a refused
//   tunnel is Network, and what fails inside the tunnel is classified as it
//   would be without the proxy.
// - A failed connect or TLS handshake, or a failed send, is Network; any other
//   failure before the response is Other.
// - No exception leaves get(): running out of memory is Other.
// - One thread at a time; the client keeps its connection between requests.
#pragma once

#include <chrono>
#include <cstddef>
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
  // The rollout document is about a hundred bytes.
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

  // The production client. Fails with Other when the client cannot be built.
  static std::expected<std::shared_ptr<StandardHttpClient>, HttpError> create();

  // For tests only: trusts `roots_pem` (the built-in set when nothing),
  // routes connections as the curl CONNECT_TO entries say
  // ("host:port:connect-host:connect-port"), and goes through `proxy` (a
  // URL; none when empty) whatever the environment says.
  static std::expected<std::shared_ptr<StandardHttpClient>, HttpError> create_for_testing(
      std::optional<std::string> roots_pem, std::vector<std::string> connect_to, std::string proxy = {});

  ~StandardHttpClient() override;
  StandardHttpClient(const StandardHttpClient&) = delete;
  StandardHttpClient& operator=(const StandardHttpClient&) = delete;

  std::expected<HttpResponse, HttpError> get(std::string_view url) override;

 private:
  struct Impl;
  explicit StandardHttpClient(std::unique_ptr<Impl> impl);
  // `proxy`: the environment's proxies when nothing, else this one (none
  // when empty).
  static std::expected<std::shared_ptr<StandardHttpClient>, HttpError> build(std::optional<std::string> roots_pem,
                                                                             std::vector<std::string> connect_to,
                                                                             std::optional<std::string> proxy);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorv_pellux_client_updater::rollout
