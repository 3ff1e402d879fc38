#include "updater/rollout/standard_http_client.h"

#include <curl/curl.h>

#include <new>
#include <string_view>

#include <fmt/format.h>

#include "common/base/text.h"
#include "updater/rollout/builtin_roots.h"

namespace zorv_pellux_client_updater::rollout {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

CURLcode global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

// Failures of connecting (resolving, TCP, proxy, TLS handshake and the
// certificate check) and of sending the request.
bool is_network_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return false;
  }
}

// The proxy answered CONNECT with anything but success: connecting failed.
bool tunnel_refused(CURL* h) {
  long code = 0;
  return curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &code) == CURLE_OK && code != 0 && (code < 200 || code > 299);
}

}  // namespace

struct StandardHttpClient::Impl {
  std::unique_ptr<CURL, EasyDeleter> handle;
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  std::string roots;  // curl keeps a pointer to the blob

  // Per request. `body` holds kMaxBodyBytes from the start, so that taking
  // the body in never allocates.
  std::string body;
  // The hop (libcurl's count of redirects followed before it) in which the
  // header block of a response that is not interim last came to its end; -1
  // for none yet. What the lines said is not looked at: libcurl alone decides
  // which line is a status line and which response it follows.
  long headers_done_in_hop = -1;
  enum class Stop { No, BodyTooLong, OutOfMemory };
  Stop stopped = Stop::No;  // whether, and why, on_body stopped the transfer

  void start_request() {
    body.clear();
    headers_done_in_hop = -1;
    stopped = Stop::No;
  }

  // Whether the hop under way when the transfer failed had its response's
  // headers in full: the failure came after that response arrived.
  bool response_arrived() const {
    long redirects = 0;
    return curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK &&
           headers_done_in_hop == redirects;
  }

  // Header lines of the responses of the origin (the proxy's answer to
  // CONNECT is kept from us), each block ended by an empty line. Allocates
  // nothing and cannot throw.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto* impl = static_cast<Impl*>(self);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
      CURL* h = impl->handle.get();
      long status = 0;
      long redirects = 0;
      if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
          curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && (status < 100 || status > 199)) {
        impl->headers_done_in_hop = redirects;
      }
    }
    return size * count;
  }

  // Returning less than it was given stops the transfer. No exception may
  // unwind through libcurl: any failure stops it instead.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto* impl = static_cast<Impl*>(self);
    const std::size_t n = size * count;
    if (n > kMaxBodyBytes - impl->body.size()) {
      impl->stopped = Stop::BodyTooLong;
      return 0;
    }
    try {
      impl->body.append(data, n);
    } catch (...) {
      impl->stopped = Stop::OutOfMemory;
      return 0;
    }
    return n;
  }
};

StandardHttpClient::StandardHttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StandardHttpClient::~StandardHttpClient() = default;

std::expected<std::shared_ptr<StandardHttpClient>, HttpError> StandardHttpClient::create() {
  return build(std::nullopt, {}, std::nullopt);
}

std::expected<std::shared_ptr<StandardHttpClient>, HttpError> StandardHttpClient::create_for_testing(
    std::optional<std::string> roots_pem, std::vector<std::string> connect_to, std::string proxy) {
  return build(std::move(roots_pem), std::move(connect_to), std::move(proxy));
}

std::expected<std::shared_ptr<StandardHttpClient>, HttpError> StandardHttpClient::build(
    std::optional<std::string> roots_pem, std::vector<std::string> connect_to, std::optional<std::string> proxy) try {
  if (const CURLcode code = global_init(); code != CURLE_OK) {
    return std::unexpected(HttpError::Other(curl_easy_strerror(code)));
  }
  auto impl = std::make_unique<Impl>();
  impl->body.reserve(kMaxBodyBytes);
  impl->handle.reset(curl_easy_init());
  if (!impl->handle) return std::unexpected(HttpError::Other("cannot create a curl handle"));
  impl->roots = roots_pem ? std::move(*roots_pem) : std::string(builtin_roots_pem());
  for (const auto& entry : connect_to) {
    curl_slist* grown = curl_slist_append(impl->connect_to.get(), entry.c_str());
    if (grown == nullptr) return std::unexpected(HttpError::Other("out of memory"));
    (void)impl->connect_to.release();
    impl->connect_to.reset(grown);
  }

  CURL* h = impl->handle.get();
  curl_blob blob{impl->roots.data(), impl->roots.size(), CURL_BLOB_NOCOPY};
  const auto timeout_ms = static_cast<long>(kTimeLimit.count());
  const CURLcode codes[] = {
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"),
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L),
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms),
      // Only the built-in roots: no default bundle file or directory.
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr),
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr),
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob),
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr),
      curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr),
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob),
      // TLS 1.2 at least, whatever the TLS library's configuration on the
      // machine (OPENSSL_CONF may lower its own floor); to a proxy too.
      curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
      curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header),
      curl_easy_setopt(h, CURLOPT_HEADERDATA, impl.get()),
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::on_body),
      curl_easy_setopt(h, CURLOPT_WRITEDATA, impl.get()),
      curl_easy_setopt(h, CURLOPT_CONNECT_TO, impl->connect_to.get()),
      // The proxy's answer to CONNECT is not the response.
      curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      proxy ? curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str()) : CURLE_OK,
      proxy ? curl_easy_setopt(h, CURLOPT_NOPROXY, "") : CURLE_OK,
  };
  for (CURLcode code : codes) {
    if (code != CURLE_OK) return std::unexpected(HttpError::Other(curl_easy_strerror(code)));
  }
  return std::shared_ptr<StandardHttpClient>(new StandardHttpClient(std::move(impl)));
} catch (const std::bad_alloc&) {
  return std::unexpected(HttpError::Other("out of memory"));
}

std::expected<HttpResponse, HttpError> StandardHttpClient::get(std::string_view url) try {
  CURL* h = impl_->handle.get();
  impl_->start_request();

  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string url_text(url);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  CURLcode code = url_text.find('\0') != std::string::npos ? CURLE_URL_MALFORMAT
                                                            : curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  if (code == CURLE_OK) code = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    HttpResponse response{static_cast<std::uint16_t>(status), zorv_pellux_common::text::utf8_lossy(impl_->body)};
    impl_->body.clear();
    return response;
  }

  switch (impl_->stopped) {
    case Impl::Stop::BodyTooLong:
      return std::unexpected(HttpError::Other(fmt::format("response body longer than {} bytes", kMaxBodyBytes)));
    case Impl::Stop::OutOfMemory:
      return std::unexpected(HttpError::Other("out of memory"));
    case Impl::Stop::No:
      break;
  }
  const std::string description =
      errbuf[0] != '\0' ? fmt::format("{}: {}", curl_easy_strerror(code), errbuf) : curl_easy_strerror(code);
  if (impl_->response_arrived()) return std::unexpected(HttpError::Other(description));
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(HttpError::Timeout());
  if (is_network_failure(code) || tunnel_refused(h)) return std::unexpected(HttpError::Network(description));
  return std::unexpected(HttpError::Other(description));
} catch (const std::bad_alloc&) {
  return std::unexpected(HttpError::Other("out of memory"));
}

}  // namespace zorv_pellux_client_updater::rollout
