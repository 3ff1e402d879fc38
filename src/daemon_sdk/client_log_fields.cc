/*
 * Renders connection states and detail maps as text for the client's log lines, and zeroes the
 * secrets of a connect request when its guard is destroyed. A state number goes through the
 * contract's wire conversion, so a number outside the enumeration prints that conversion's error
 * text instead of failing. Detail maps are copied into a sorted vector, so they render in key
 * order whatever order the protobuf map iterates in. The guard holds only a reference, so the
 * request must outlive it.
 */
#include "daemon_sdk/client_log_fields.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "common/base/wiping_buffer.h"
#include "daemon_contract/enums.h"

namespace zorv_pellux_client_daemon_sdk {

namespace contract = zorv_pellux_client_daemon_contract;

std::string to_string(const StateField& state) {
  auto converted = contract::connection_state_from_wire(state.wire);
  if (!converted) return contract::to_string(converted.error());
  return std::string(contract::name(*converted));
}

std::string to_string(const OptionalStateField& state) {
  if (!state.wire) return "none";
  return to_string(StateField{*state.wire});
}

std::string to_string(const DetailsField& details) {
  // The entries view the map's strings, so they are valid only while the map is. Sorting pairs
  // orders them by key, and keys are unique, so a value never decides the order.
  std::vector<std::pair<std::string_view, std::string_view>> entries(details.map.begin(), details.map.end());
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ", ";
    out += zorv_pellux_common::logging::debug_quote(entries[i].first);
    out += ": ";
    out += zorv_pellux_common::logging::debug_quote(entries[i].second);
  }
  out += "}";
  return out;
}

std::map<std::string, std::string> details_map(const google::protobuf::Map<std::string, std::string>& map) {
  return {map.begin(), map.end()};
}

namespace {
void wipe_text(std::string* text) {
  // data() spans capacity() + 1 bytes, whether the text lives inline or on
  // the heap.
  zorv_pellux_common::wiping_buffer::wipe(text->data(), text->capacity());
  text->clear();
}
}  // namespace

WipeCredentialsOnExit::~WipeCredentialsOnExit() {
  // Calling mutable_credentials would create an empty credentials message, so this early return
  // leaves a request without credentials unchanged.
  if (!request_.has_credentials()) return;
  pellux::Credentials* credentials = request_.mutable_credentials();
  wipe_text(credentials->mutable_password());
  if (credentials->has_mfa_code()) wipe_text(credentials->mutable_mfa_code());
}

}  // namespace zorv_pellux_client_daemon_sdk
