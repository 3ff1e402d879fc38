// Values the daemon client takes from outside beside the replies themselves,
// against models of their rules:
// - SUDO_UID: an unsigned 32-bit decimal number, an optional leading "+",
//   digits only (leading zeros allowed), nothing trimmed; the variable counts
//   only when it is UTF-8.
// - the poll tag "x-poll-etag": the first of the trailing metadata, else the
//   first of the initial metadata (keys compared exactly); kept only when it
//   is non-empty and every byte is 0x20 to 0x7E; the state has changed unless
//   the kept tag equals the one stored before.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/text.h"
#include "daemon_sdk/client.h"
#include "daemon_sdk/poll_state.h"
#include "fuzz_support.h"

namespace {

namespace sdk = zorv_pellux_client_daemon_sdk;
using pellux_fuzz::require;

std::optional<std::uint32_t> sudo_uid_model(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  v.remove_prefix(std::min(v.find_first_not_of('0'), v.size()));
  // At most ten digits, and ten only up to 4294967295.
  if (v.size() > 10 || (v.size() == 10 && v > "4294967295")) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : v) n = n * 10 + static_cast<std::uint32_t>(c - '0');
  return n;
}

sdk::Metadata metadata(FuzzedDataProvider& in) {
  sdk::Metadata md;
  const int count = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) {
    std::string key = in.ConsumeBool() ? std::string(sdk::kPollTagKey) : in.ConsumeRandomLengthString(16);
    md.emplace_back(std::move(key), in.ConsumeRandomLengthString(32));
  }
  return md;
}

std::optional<std::string> first_tag(const sdk::Metadata& md) {
  for (const auto& [key, value] : md) {
    if (key == "x-poll-etag") return value;
  }
  return std::nullopt;
}

void check_sudo_uid(FuzzedDataProvider& in) {
  const std::string value = in.ConsumeRemainingBytesAsString();
  const auto expected = sudo_uid_model(value);
  require(sdk::DaemonClient::parse_sudo_uid(value) == expected, "SUDO_UID reads as its model");
  static pellux_fuzz::EnvironmentVariable variable("SUDO_UID");
  if (!variable.set(value)) return;
  const auto from_env = sdk::DaemonClient::resolve_sudo_uid_from_env();
  variable.unset();
  require(from_env == (zorv_pellux_common::text::is_valid_utf8(value) ? expected : std::nullopt),
          "the variable counts when it is UTF-8");
}

void check_poll_tag(FuzzedDataProvider& in) {
  const sdk::Metadata initial = metadata(in);
  const sdk::Metadata trailing = metadata(in);
  const std::string stored = in.ConsumeBool() ? in.ConsumeRandomLengthString(32) : std::string();
  const auto received = sdk::received_poll_tag(initial, trailing);
  auto expected = first_tag(trailing);
  if (!expected) expected = first_tag(initial);
  require(received == expected, "the trailing metadata's tag wins over the initial's");

  bool acceptable = received && !received->empty();
  if (received) {
    for (unsigned char c : *received) acceptable = acceptable && c >= 0x20 && c <= 0x7E;
  }
  require(sdk::is_acceptable_poll_tag(received.value_or("")) == acceptable, "a tag is kept only when it can be sent");
  const sdk::PollTagOutcome outcome = sdk::apply_poll_tag(stored, received);
  const std::string kept = acceptable ? *received : std::string();
  require(outcome.stored == kept, "the acceptable tag is stored, else none");
  require(outcome.has_changed == (kept.empty() || kept != stored), "unchanged only when the kept tag is the stored one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    check_poll_tag(in);
  } else {
    check_sudo_uid(in);
  }
  return 0;
}
