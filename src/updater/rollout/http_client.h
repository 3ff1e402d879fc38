// The HTTP access the rollout service uses: one blocking GET.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace zorv_pellux_client_updater::rollout {

// A response that arrived, whatever its status.
struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;  // UTF-8; invalid sequences replaced by U+FFFD
};

struct HttpError {
  enum class Kind { Timeout, Network, Other };
  Kind kind;
  std::string description;  // the client's own text; empty for Timeout

  static HttpError Timeout() { return {Kind::Timeout, {}}; }
  static HttpError Network(std::string d) { return {Kind::Network, std::move(d)}; }
  static HttpError Other(std::string d) { return {Kind::Other, std::move(d)}; }
  bool operator==(const HttpError&) const = default;
};

// "request timed out", "network error: <description>", "http error: <description>".
std::string to_string(const HttpError& error);
std::ostream& operator<<(std::ostream& out, const HttpError& error);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual std::expected<HttpResponse, HttpError> get(std::string_view url) = 0;
};

}  // namespace zorv_pellux_client_updater::rollout
