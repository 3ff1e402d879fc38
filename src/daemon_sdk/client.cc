#include "daemon_sdk/client.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <grpcpp/client_context.h>

#include "common/log/log.h"
#include "common/base/paths.h"
#include "common/base/text.h"
#include "daemon_sdk/reply_check.h"
#include "grpc_support/grpc_log_bridge.h"

namespace zorv_pellux_client_daemon_sdk {
namespace {

namespace logging = zorv_pellux_common::logging;

constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::client";
constexpr std::string_view kServicePath = "/pellux.PelluxDaemon/";
// What the channel reports for any failure below gRPC: no cause is named.
constexpr std::string_view kTransportError = "transport error";
constexpr std::string_view kTooLargePrefix = "Received message larger than max (";

Metadata to_metadata(const std::multimap<grpc::string_ref, grpc::string_ref>& map) {
  Metadata out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) out.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  return out;
}

// The statuses gRPC makes itself when the HTTP/2 connection ends while the
// socket may still look open for a moment (a GOAWAY or a reset stream just
// before the close, a peer that does not speak gRPC). gRPC reports them just
// like a status the daemon sent, so they are told by their exact texts: a
// daemon's own message that merely begins like one ("Socket closed by
// policy") stays the daemon's. Failures of the socket itself (reset, broken
// pipe, end of stream) are told by peer_closed() instead.
constexpr std::string_view kGoawayText = "GOAWAY received";
constexpr std::string_view kGrpcConnectionTexts[] = {
    kGoawayText,           "Socket closed",        "Transport closed",
    "Stream removed",      "Failed parsing HTTP/2", "Delayed close due to in-progress write",
    "Too many pings",      "keepalive watchdog timeout", "Trying to connect an http1.x server",
};
// gRPC's texts that end in a number.
constexpr std::string_view kGrpcNumberedTexts[] = {
    "Received RST_STREAM with error code ",
    "Received http2 header with status: ",
};

bool is_grpc_connection_text(std::string_view message) {
  for (std::string_view text : kGrpcConnectionTexts) {
    if (message == text) return true;
  }
  for (std::string_view text : kGrpcNumberedTexts) {
    if (!message.starts_with(text)) continue;
    const std::string_view number = message.substr(text.size());
    return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

// What became of a failed call's connection.
enum class ConnectionFailure {
  None,     // the daemon answered; the connection stays
  Ended,    // gRPC ended the call because the connection is gone
  GoneAway  // the daemon had told the connection to go away: the request was not sent
};

ConnectionFailure connection_failure_of(const grpc::Status& status, const transport::PelluxDaemonClient& client) {
  if (!status.error_details().empty()) return ConnectionFailure::None;
  if (status.error_code() == grpc::StatusCode::UNAVAILABLE && status.error_message() == kGoawayText) {
    return ConnectionFailure::GoneAway;
  }
  if (client.peer_closed() || is_grpc_connection_text(status.error_message())) return ConnectionFailure::Ended;
  return ConnectionFailure::None;
}

// gRPC's own failures become the texts callers may see; a status the daemon
// sent passes unchanged.
grpc::Status map_failure(grpc::Status status, ConnectionFailure failure) {
  const std::string& message = status.error_message();
  if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED && message.starts_with(kTooLargePrefix)) {
    unsigned long long found = 0;
    if (std::sscanf(message.c_str() + kTooLargePrefix.size(), "%llu", &found) == 1) {
      return grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                          fmt::format("Error, message length too large: found {} bytes, the limit is: {} bytes",
                                      found, transport::kMaxReplyBytes));
    }
  }
  if (failure == ConnectionFailure::None) return status;
  return grpc::Status(grpc::StatusCode::UNKNOWN, std::string(kTransportError));
}

grpc::Status not_ready() {
  return grpc::Status(grpc::StatusCode::UNKNOWN, fmt::format("Service was not ready: {}", kTransportError));
}

}  // namespace

std::string_view to_string(ClientFrontendType type) {
  switch (type) {
    case ClientFrontendType::CLI:
      return "CLI";
    case ClientFrontendType::GUI:
      return "GUI";
    case ClientFrontendType::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

bool is_sendable_metadata_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

namespace detail {
std::expected<void, grpc::Status> parse_reply(const grpc::ByteBuffer& body, google::protobuf::Message& message) {
  grpc::Slice single;
  std::string joined;
  std::string_view bytes;
  if (body.TrySingleSlice(&single).ok()) {
    bytes = {reinterpret_cast<const char*>(single.begin()), single.size()};
  } else {
    std::vector<grpc::Slice> slices;
    (void)body.Dump(&slices);
    for (const auto& slice : slices) joined.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    bytes = joined;
  }
  if (auto failure = reply_check::decode_failure(*message.GetDescriptor(), bytes)) {
    return std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, std::move(*failure)));
  }
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    // Whatever the protobuf parser refuses beyond the rules above.
    return std::unexpected(grpc::Status(
        grpc::StatusCode::INTERNAL,
        fmt::format("failed to decode Protobuf message: {}: invalid wire data", message.GetDescriptor()->name())));
  }
  return {};
}
}  // namespace detail

DaemonClient::DaemonClient(std::unique_ptr<transport::PelluxDaemonClient> client, SocketPathSource socket_path,
                           std::chrono::milliseconds preface_limit, std::shared_ptr<const Clock> clock)
    : client_(std::move(client)),
      socket_path_(std::move(socket_path)),
      preface_limit_(preface_limit),
      sudo_uid_(resolve_sudo_uid_from_env()),
      clock_(std::move(clock)) {}

DaemonClient::~DaemonClient() = default;

asio::awaitable<std::expected<DaemonClient, SdkError>> DaemonClient::connect(std::shared_ptr<const Clock> clock) {
  co_return co_await connect_with(std::move(clock), [] { return zorv_pellux_common::paths::daemon_address(); });
}

asio::awaitable<std::expected<DaemonClient, SdkError>> DaemonClient::connect_with(
    std::shared_ptr<const Clock> clock, SocketPathSource socket_path, std::chrono::milliseconds preface_limit) {
  zorv_pellux_grpc_support::install_grpc_log_bridge();
  logging::debug(kTarget, "Connecting to daemon");
  auto socket = co_await transport::connect_to(socket_path(), *clock, preface_limit);
  std::expected<std::unique_ptr<transport::PelluxDaemonClient>, transport::IoError> client =
      socket ? transport::PelluxDaemonClient::open(std::move(*socket)) : std::unexpected(socket.error());
  if (!client) {
    // The cause stays out of the text, as it does for every channel failure.
    logging::error(kTarget, "Failed to connect to daemon", logging::field("error", kTransportError));
    co_return std::unexpected(SdkError::application_failure(fmt::format("Connection failed: {}", kTransportError)));
  }
  co_return DaemonClient(std::move(*client), std::move(socket_path), preface_limit, std::move(clock));
}

asio::awaitable<bool> DaemonClient::reconnect() {
  client_.reset();
  auto socket = co_await transport::connect_to(socket_path_(), *clock_, preface_limit_);
  if (socket) {
    if (auto fresh = transport::PelluxDaemonClient::open(std::move(*socket))) client_ = std::move(*fresh);
  }
  co_return client_ != nullptr;
}

std::optional<std::uint32_t> DaemonClient::resolve_sudo_uid_from_env() {
  const char* value = std::getenv("SUDO_UID");
  if (value == nullptr || !zorv_pellux_common::text::is_valid_utf8(value)) return std::nullopt;
  return parse_sudo_uid(value);
}

std::optional<std::uint32_t> DaemonClient::parse_sudo_uid(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

asio::awaitable<std::expected<DaemonClient::RawReply, grpc::Status>> DaemonClient::exchange(
    std::string_view method, const grpc::ByteBuffer& request, const Metadata& extra_metadata) {
  // A call may make one new connection attempt: before sending, when the
  // daemon has closed the connection, or once the daemon turns out to have
  // told the connection to go away (gRPC then fails the call without sending
  // the request).
  bool attempted = false;
  if (!client_ || client_->peer_closed()) {
    attempted = true;
    if (!co_await reconnect()) co_return std::unexpected(not_ready());
  }

  const std::string path = std::string(kServicePath).append(method);
  for (;;) {
    grpc::ClientContext context;
    if (sudo_uid_) context.AddMetadata("x-sudo-uid", std::to_string(*sudo_uid_));
    context.AddMetadata("x-frontend-type", std::string(to_string(frontend_type)));
    for (const auto& [key, value] : extra_metadata) {
      if (!is_sendable_metadata_value(value)) {
        logging::warn(kTarget, "Metadata value cannot be sent, leaving it out", logging::field("key", key));
        continue;
      }
      context.AddMetadata(key, value);
    }

    grpc::ByteBuffer response;
    grpc::Status status = co_await transport::unary_call(client_->stub(), context, path, request, response);
    if (!status.ok()) {
      const ConnectionFailure failure = connection_failure_of(status, *client_);
      // gRPC does not come back from a failed connection: the next call connects anew.
      if (failure != ConnectionFailure::None) client_.reset();
      if (failure == ConnectionFailure::GoneAway && !attempted) {
        attempted = true;
        if (!co_await reconnect()) co_return std::unexpected(not_ready());
        continue;
      }
      co_return std::unexpected(map_failure(std::move(status), failure));
    }
    if (!response.Valid()) {
      co_return std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "Missing response message."));
    }
    co_return RawReply{std::move(response), to_metadata(context.GetServerInitialMetadata()),
                       to_metadata(context.GetServerTrailingMetadata())};
  }
}

asio::awaitable<std::expected<pellux::GetConnectionStatusResponse, SdkError>> DaemonClient::get_connection_status(
    std::string profile_name, bool include_details) {
  logging::debug(kTarget, "Getting connection status", logging::field("profile_name", profile_name));
  pellux::GetConnectionStatusRequest request;
  request.set_profile_name(profile_name);
  request.set_include_details(include_details);
  auto reply = co_await call<pellux::GetConnectionStatusResponse>("GetConnectionStatus", request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  logging::debug(kTarget, "Connection status retrieved", logging::field("profile_name", profile_name));
  co_return std::move(reply->message);
}

}  // namespace zorv_pellux_client_daemon_sdk
