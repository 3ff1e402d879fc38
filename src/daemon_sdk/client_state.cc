// The state poll: everything the GUI shows of the daemon in one PollState
// call, with change detection through the tag the daemon sends in the reply
// metadata "x-poll-etag" and gets back on the next poll.
#include <string>
#include <string_view>
#include <utility>

#include "common/log/log.h"
#include "daemon_contract/enums.h"
#include "daemon_sdk/client.h"
#include "daemon_sdk/poll_state.h"

namespace zorv_pellux_client_daemon_sdk {

namespace {

namespace logging = zorv_pellux_common::logging;
namespace contract = zorv_pellux_client_daemon_contract;

constexpr std::string_view kTarget = "zorv_pellux_client_daemon_sdk::client";

}  // namespace

bool is_acceptable_poll_tag(std::string_view tag) {
  // Only what gRPC sends as a text metadata value: a tag outside that set
  // could not go back to the daemon, so it counts as absent.
  return !tag.empty() && is_sendable_metadata_value(tag);
}

std::optional<std::string> received_poll_tag(const Metadata& initial, const Metadata& trailing) {
  // The trailing metadata is merged over the initial: its value wins.
  for (const Metadata* md : {&trailing, &initial}) {
    for (const auto& [key, value] : *md) {
      if (key == kPollTagKey) return value;
    }
  }
  return std::nullopt;
}

PollTagOutcome apply_poll_tag(std::string_view stored, std::optional<std::string> received) {
  PollTagOutcome outcome;
  if (received && is_acceptable_poll_tag(*received)) outcome.stored = std::move(*received);
  outcome.has_changed = outcome.stored.empty() || outcome.stored != stored;
  return outcome;
}

ProfileListItem to_profile_list_item(pellux::Profile&& profile) {
  ProfileListItem item;
  item.profile_name = std::move(*profile.mutable_profile_name());
  item.user = std::move(*profile.mutable_user());
  item.auth_type = std::move(*profile.mutable_auth_type());
  item.imported_at = profile.imported_at();
  item.available = profile.available();
  item.credentials_file_path = std::move(*profile.mutable_credentials_file_path());
  item.kelv_endpoint_region = std::move(*profile.mutable_kelv_endpoint_region());
  item.posture_enabled = profile.posture_enabled();
  return item;
}

std::vector<ProfileListItem> to_profile_list(google::protobuf::RepeatedPtrField<pellux::Profile>& profiles) {
  std::vector<ProfileListItem> items;
  items.reserve(static_cast<std::size_t>(profiles.size()));
  for (auto& profile : profiles) items.push_back(to_profile_list_item(std::move(profile)));
  return items;
}

asio::awaitable<std::expected<PollStateResult, SdkError>> DaemonClient::poll_state() {
  logging::trace(kTarget, "Polling daemon state");
  Metadata extra_metadata;
  if (!last_poll_etag_.empty()) extra_metadata.emplace_back(std::string(kPollTagKey), last_poll_etag_);

  auto reply = co_await call<pellux::PollStateResponse>("PollState", pellux::PollStateRequest(),
                                                        std::move(extra_metadata));
  // A failed call leaves the stored tag alone: the next poll sends it again.
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  pellux::PollStateResponse& response = reply->message;

  PollTagOutcome tag =
      apply_poll_tag(last_poll_etag_, received_poll_tag(reply->initial_metadata, reply->trailing_metadata));
  const bool has_changed = tag.has_changed;
  // Stored before the preferences are looked at: the daemon has told us
  // where it stands even when the reply is unusable.
  last_poll_etag_ = std::move(tag.stored);

  PollStateResult result;
  result.has_changed = has_changed;
  if (response.has_preferences()) {
    result.preferences = std::move(*response.mutable_preferences());
  } else if (has_changed) {
    co_return std::unexpected(SdkError{"Preferences not returned by daemon",
                                       contract::to_wire(contract::ErrorCode::ApplicationFailure), false});
  }
  result.profiles = to_profile_list(*response.mutable_profiles());
  result.connections.assign(std::make_move_iterator(response.mutable_connections()->begin()),
                            std::make_move_iterator(response.mutable_connections()->end()));
  result.profile_connections.assign(std::make_move_iterator(response.mutable_profile_connections()->begin()),
                                    std::make_move_iterator(response.mutable_profile_connections()->end()));
  co_return result;
}

}  // namespace zorv_pellux_client_daemon_sdk
