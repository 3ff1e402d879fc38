// The records the state poll and the profile list hand on, and the rules of
// the state poll's change tag.
//
// The daemon returns its change tag in the reply metadata "x-poll-etag"; the
// client sends the stored tag back on its next poll and compares byte for
// byte. A tag is only kept when it can be sent back: at least one byte, every
// byte 0x20 to 0x7E (what gRPC accepts in a text metadata value). Anything
// else counts as no tag, which makes the next poll report a change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "pellux.pb.h"

namespace zorv_pellux_client_daemon_sdk {

using MetadataEntry = std::pair<std::string, std::string>;
using Metadata = std::vector<MetadataEntry>;

inline constexpr std::string_view kPollTagKey = "x-poll-etag";

// One stored profile: the eight values of the contract's Profile, unchanged.
struct ProfileListItem {
  std::string profile_name;
  std::string user;
  std::string auth_type;
  std::int64_t imported_at = 0;
  bool available = false;
  std::string credentials_file_path;
  std::string kelv_endpoint_region;
  bool posture_enabled = false;

  friend bool operator==(const ProfileListItem&, const ProfileListItem&) = default;
};

ProfileListItem to_profile_list_item(pellux::Profile&& profile);
std::vector<ProfileListItem> to_profile_list(google::protobuf::RepeatedPtrField<pellux::Profile>& profiles);

// The result of one successful state poll.
struct PollStateResult {
  // False only when the daemon's tag equals, byte for byte, the tag stored
  // before the poll.
  bool has_changed = true;
  std::vector<pellux::ConnectionStatus> connections;
  std::vector<ProfileListItem> profiles;
  std::vector<pellux::ProfileConnection> profile_connections;
  // All zero when nothing changed and the daemon left the preferences out.
  pellux::Preferences preferences;
};

bool is_acceptable_poll_tag(std::string_view tag);

// The first "x-poll-etag" value of a reply, the trailing metadata's winning
// over the initial's; nothing when neither has one.
std::optional<std::string> received_poll_tag(const Metadata& initial, const Metadata& trailing);

struct PollTagOutcome {
  bool has_changed = true;
  // The tag to store: the received one when acceptable, else empty.
  std::string stored;
};
PollTagOutcome apply_poll_tag(std::string_view stored, std::optional<std::string> received);

}  // namespace zorv_pellux_client_daemon_sdk
