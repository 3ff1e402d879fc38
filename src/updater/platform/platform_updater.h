// A native updater: hands the feed URL to the platform's update framework,
// which then checks, downloads and installs on its own.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace zorv_pellux_client_updater::platform {

struct PlatformUpdaterError {
  enum class Kind { Unavailable, StartFailed };
  Kind kind;
  std::string text;  // StartFailed only

  static PlatformUpdaterError Unavailable() { return {Kind::Unavailable, {}}; }
  static PlatformUpdaterError StartFailed(std::string text) { return {Kind::StartFailed, std::move(text)}; }
  bool operator==(const PlatformUpdaterError&) const = default;
};

// "native updater framework unavailable on this build/platform" or
// "native updater failed to start: <text>".
std::string to_string(const PlatformUpdaterError& error);
std::ostream& operator<<(std::ostream& out, const PlatformUpdaterError& error);

class PlatformUpdater {
 public:
  virtual ~PlatformUpdater() = default;
  virtual std::expected<void, PlatformUpdaterError> start(std::string_view appcast_url,
                                                          std::string_view expected_ed25519_key) = 0;
};

}  // namespace zorv_pellux_client_updater::platform
