// A client of the VPN daemon: one gRPC connection over the daemon's Unix
// socket, with the metadata every call carries.
//
// What callers may rely on:
// - connect() completes once the socket is connected to a root peer that has
//   sent its HTTP/2 SETTINGS frame, or has failed with "Connection failed:
//   transport error" (also when that frame does not come within 10 seconds);
//   one attempt, no retry.
// - Every call sends "x-sudo-uid" (when SUDO_UID held a number) and then
//   "x-frontend-type", read from the client when the call is made.
// - When the daemon has closed the connection, or told it to go away
//   (GOAWAY), the next call makes one new connection attempt, asking for the
//   socket path anew; if it fails, that call fails with "Service was not
//   ready: transport error" and the next one tries again. Nothing reconnects
//   in the background, and no request the daemon may have seen is sent again.
// - Every failure is an SdkError; gRPC's own texts never reach the caller.
// - A client serves one call at a time: each method takes it exclusively, and
//   the client must stay in place (not be moved or dropped) while a call runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_writer.h>
#include <grpcpp/support/slice.h>

#include "common/base/clock.h"
#include "common/base/wiping_buffer.h"
#include "daemon_sdk/error.h"
#include "daemon_sdk/poll_state.h"
#include "daemon_sdk/transport.h"
#include "pellux.pb.h"

namespace zorv_pellux_client_daemon_sdk {

using zorv_pellux_common::Clock;

// The kind of front end that sends the calls.
enum class ClientFrontendType : std::uint8_t { CLI = 0, GUI = 1, Unknown = 2 };

// "CLI", "GUI", "Unknown": the text sent as "x-frontend-type".
std::string_view to_string(ClientFrontendType type);

using MetadataEntry = std::pair<std::string, std::string>;
using Metadata = std::vector<MetadataEntry>;

// True when gRPC accepts `value` as the value of a text metadata entry: bytes
// 0x20 to 0x7E only. gRPC ends the process on any other byte.
bool is_sendable_metadata_value(std::string_view value);

// A successful reply with the metadata that came with it.
template <class Response>
struct CallReply {
  Response message;
  Metadata initial_metadata;
  Metadata trailing_metadata;
};

class DaemonClient {
 public:
  // Gives the socket path for one connection attempt.
  using SocketPathSource = std::function<std::string()>;

  // Opens a client on the daemon's fixed socket path. `clock` times the
  // client's polls and deadlines and each connection attempt's wait for the
  // daemon's first frame (the caller's real_clock() or a test's fake).
  static asio::awaitable<std::expected<DaemonClient, SdkError>> connect(std::shared_ptr<const Clock> clock);
  // The same with the path given by `socket_path` at every attempt, and the
  // time each attempt waits for the daemon's HTTP/2 SETTINGS frame.
  static asio::awaitable<std::expected<DaemonClient, SdkError>> connect_with(
      std::shared_ptr<const Clock> clock, SocketPathSource socket_path,
      std::chrono::milliseconds preface_limit = transport::kServerPrefaceLimit);

  // SUDO_UID as an unsigned 32-bit decimal number (optional leading "+",
  // digits only, nothing trimmed), or nothing.
  static std::optional<std::uint32_t> resolve_sudo_uid_from_env();
  static std::optional<std::uint32_t> parse_sudo_uid(std::string_view value);

  DaemonClient(DaemonClient&&) noexcept = default;
  DaemonClient& operator=(DaemonClient&&) noexcept = default;
  ~DaemonClient();

  // GetConnectionStatus for one profile; the reply is returned whole, unexamined.
  asio::awaitable<std::expected<pellux::GetConnectionStatusResponse, SdkError>> get_connection_status(
      std::string profile_name, bool include_details);

  // The common call procedure: sends `request` to "/pellux.PelluxDaemon/" +
  // `method` with the client's metadata followed by `extra_metadata` (an entry
  // whose value gRPC would refuse is left out, with a warn line), and decodes
  // the reply as Response.
  template <class Response, class Request>
  asio::awaitable<std::expected<CallReply<Response>, SdkError>> call(std::string_view method,
                                                                     const Request& request,
                                                                     Metadata extra_metadata = {});

  // ---- Connecting and disconnecting (client_connect.cc) ----
  // Each sends its request, then polls GetConnectionStatus once a second,
  // the first time one second after the daemon's answer, until the profile
  // settles or the poll limit has passed since that answer; at the limit the
  // last status obtained is the result.

  // StartConnection, then poll_until_ready.
  asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>> connect_profile_inner(
      std::string profile_name, std::optional<pellux::Credentials> credentials);
  // connect_profile_inner with credentials built from these texts. The texts
  // must stay valid until the operation ends; the copies sent are wiped.
  asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>> connect_profile_with_credentials(
      std::string profile_name, std::string_view username, std::string_view password,
      std::optional<std::string_view> mfa_code);
  // StopConnection, then a poll until Disconnected (whatever its error code).
  asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>> disconnect_profile(std::string profile_name);
  // The connect poll: ends at Connected or WaitingForIdentity, fails at
  // Disconnected.
  asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>> poll_until_ready(std::string profile_name);
  asio::awaitable<std::expected<pellux::ConnectionStatus, SdkError>> poll_until(
      std::string profile_name, std::function<bool(std::int32_t state)> is_done);

  // ---- State poll (client_state.cc) ----
  // PollState with the stored change tag; replaces the tag (see poll_state.h).
  asio::awaitable<std::expected<PollStateResult, SdkError>> poll_state();

  // ---- Profiles, preferences, diagnostics (client_operations.cc) ----
  asio::awaitable<std::expected<std::vector<ProfileListItem>, SdkError>> list_profiles();
  // The flags of the configuration the daemon ignored.
  asio::awaitable<std::expected<std::vector<std::string>, SdkError>> create_connection_profile(
      std::string profile_name, std::string config_path, bool global);
  asio::awaitable<std::expected<void, SdkError>> delete_profile(std::string profile_name);
  asio::awaitable<std::expected<std::string, SdkError>> get_openvpn_config(std::string profile_name);
  asio::awaitable<std::expected<pellux::Preferences, SdkError>> list_preferences();
  asio::awaitable<std::expected<void, SdkError>> put_preference(std::string key, std::string value);
  asio::awaitable<std::expected<std::vector<pellux::ConnectionStatus>, SdkError>> list_connections();
  // The daemon's reference id of the upload.
  asio::awaitable<std::expected<std::string, SdkError>> send_diagnostic_logs(std::string caller_log_dir);
  // StopConnectionsBeforeQuit, given at most 60 seconds.
  asio::awaitable<std::expected<void, SdkError>> disconnect_all();

  // The clock of the polls and of disconnect_all's deadline; tests swap it.
  void set_clock(std::shared_ptr<const Clock> clock) { clock_ = std::move(clock); }

  const std::string& last_poll_etag() const { return last_poll_etag_; }
  std::optional<std::uint32_t> sudo_uid() const { return sudo_uid_; }
  std::chrono::milliseconds connect_poll_limit() const { return connect_poll_limit_; }
  std::chrono::milliseconds disconnect_poll_limit() const { return disconnect_poll_limit_; }

  // Set by the opener before the first call (the GUI marks its clients GUI).
  ClientFrontendType frontend_type = ClientFrontendType::CLI;

 private:
  struct RawReply {
    grpc::ByteBuffer body;
    Metadata initial_metadata;
    Metadata trailing_metadata;
  };

  DaemonClient(std::unique_ptr<transport::PelluxDaemonClient> client, SocketPathSource socket_path,
               std::chrono::milliseconds preface_limit, std::shared_ptr<const Clock> clock);

  // Drops the current connection and makes one new connection attempt.
  asio::awaitable<bool> reconnect();

  // Sends one request and waits for its reply. A failed status is already
  // mapped to the texts callers may see.
  asio::awaitable<std::expected<RawReply, grpc::Status>> exchange(std::string_view method,
                                                                  const grpc::ByteBuffer& request,
                                                                  const Metadata& extra_metadata);

  // The stub over the current connection; null after a failed reconnection.
  std::unique_ptr<transport::PelluxDaemonClient> client_;
  SocketPathSource socket_path_;
  std::chrono::milliseconds preface_limit_;
  std::string last_poll_etag_;
  std::optional<std::uint32_t> sudo_uid_;
  std::chrono::milliseconds connect_poll_limit_{std::chrono::seconds(10)};
  std::chrono::milliseconds disconnect_poll_limit_{std::chrono::seconds(10)};
  std::shared_ptr<const Clock> clock_;
};

namespace detail {
// Reads `body` into `message` by the client's reading rules (reply_check.h);
// a reply that breaks them gives the status its call fails with.
std::expected<void, grpc::Status> parse_reply(const grpc::ByteBuffer& body, google::protobuf::Message& message);

template <class Upstream>
void release_wiped(void* data, std::size_t size) {
  zorv_pellux_common::wiping_buffer::WipingAllocator<char, Upstream>().deallocate(static_cast<char*>(data), size);
}

// The encoded `message` in one block of its own that is zeroed when the last
// reference to it goes, ours or gRPC's: for a request that carries a password
// or an MFA code. (`Upstream` lets tests watch the block being released.)
template <class Upstream = std::allocator<char>>
grpc::ByteBuffer serialize_wiped_on_release(const google::protobuf::MessageLite& message) {
  const std::size_t size = message.ByteSizeLong();
  if (size == 0) {
    grpc::Slice empty;
    return grpc::ByteBuffer(&empty, 1);
  }
  char* data = zorv_pellux_common::wiping_buffer::WipingAllocator<char, Upstream>().allocate(size);
  message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(data));
  grpc::Slice slice(data, size, &release_wiped<Upstream>);
  return grpc::ByteBuffer(&slice, 1);
}
}  // namespace detail

template <class Response, class Request>
asio::awaitable<std::expected<CallReply<Response>, SdkError>> DaemonClient::call(std::string_view method,
                                                                                 const Request& request,
                                                                                 Metadata extra_metadata) {
  grpc::ByteBuffer request_bytes;
  if constexpr (std::is_same_v<Request, pellux::ConnectRequest>) {
    // Its credentials may hold a password and an MFA code; the request's own
    // texts are wiped by the caller, the encoded copy here.
    request_bytes = detail::serialize_wiped_on_release(request);
  } else {
    bool own_buffer = false;
    if (auto s = grpc::SerializationTraits<Request>::Serialize(request, &request_bytes, &own_buffer); !s.ok()) {
      co_return std::unexpected(SdkError::from_grpc_status(std::move(s)));
    }
  }
  auto raw = co_await exchange(method, request_bytes, extra_metadata);
  if (!raw) co_return std::unexpected(SdkError::from_grpc_status(std::move(raw.error())));

  CallReply<Response> reply;
  if (auto parsed = detail::parse_reply(raw->body, reply.message); !parsed) {
    co_return std::unexpected(SdkError::from_grpc_status(std::move(parsed.error())));
  }
  reply.initial_metadata = std::move(raw->initial_metadata);
  reply.trailing_metadata = std::move(raw->trailing_metadata);
  co_return reply;
}

}  // namespace zorv_pellux_client_daemon_sdk
