// Facts about the installation, the machine and the user that the log-file
// header and the metrics rows carry. None of these operations fails: each fact
// has a fixed fallback, and problems are only logged.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/base/platform/system_platform.h"

namespace zorv_pellux_common {

namespace app_version {

inline constexpr std::string_view kUnknownVersion = "0.0.0-unknown";

// The application version: the bundle's version file, read once on first use
// (concurrent first users wait for that one read) and never again, so a file
// created or changed later is not seen. "0.0.0-unknown" when the file is
// missing, unreadable, empty or not three dot-separated decimal numbers.
const std::string& VERSION();

// The lower-level form of VERSION: reads and checks `path` now, logging under
// "zorv_pellux_common::system_info" as VERSION does.
std::string read_version_file(const std::string& path);

}  // namespace app_version

namespace parse_version {

// True when `text` is exactly three runs of Unicode decimal digits joined by
// single dots ("^\d+\.\d+\.\d+$" with a Unicode \d).
bool is_version(std::string_view text);

}  // namespace parse_version

namespace device_arch {

// "arm64" on Apple silicon, also for a translated x86_64 process; "x86_64"
// otherwise. Probed once per process on first use.
const std::string& ARCH();

// The lower-level form of ARCH: probes through `platform` now.
std::string probe(const platform::SystemPlatform& platform);

}  // namespace device_arch

namespace system_info {

// Fixed for this build of the program.
inline constexpr std::string_view BUILD_ID = "0.1.12721.0";

// The operating system and processor the program is built for.
#if defined(__APPLE__)
inline constexpr std::string_view PLATFORM = "macos";
#elif defined(__linux__)
inline constexpr std::string_view PLATFORM = "linux";
#else
#error "unsupported platform"
#endif
#if defined(__x86_64__)
inline constexpr std::string_view BUILD_ARCH = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view BUILD_ARCH = "aarch64";
#else
#error "unsupported architecture"
#endif

// The OS version as major.minor.patch when it is numeric (missing parts as 0:
// 14.5 gives 14.5.0), the text as the system records it otherwise, "Unknown"
// when there is none. Read anew at each call.
std::string os_version();
std::string os_version(const platform::SystemPlatform& platform);

// The formatting rule of os_version, on a raw version text.
std::string format_os_version(const std::optional<std::string>& raw);

// The login name of the effective user (root under sudo), or "unknown" when
// the user database has no entry or the name is not valid UTF-8.
std::string username();
std::string username_for(uid_t uid);

}  // namespace system_info

}  // namespace zorv_pellux_common
