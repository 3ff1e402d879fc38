/*
 * Derives the facts the header declares: the application version from a version file, checked
 * against a pattern compiled once; the device architecture from one sysctl probe; the OS version
 * normalized from the platform's raw text; and the effective user's login name from the user
 * database. VERSION and ARCH are computed once, through function-local statics whose heap objects
 * are never freed. os_version and username query the system again on each call. The probe and
 * formatting steps take the platform as a parameter, so tests can pass a fake.
 */
#include "common/base/system_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <vector>

#include <re2/re2.h>

#include "common/log/log.h"
#include "common/base/paths.h"
#include "common/base/text.h"
#include "common/base/text_file.h"

namespace zorv_pellux_common {
namespace {

constexpr std::string_view kTarget = "zorv_pellux_common::system_info";

// The process-wide values below are allocated once and never destroyed:
// threads still running while the process exits (log writers writing a file
// header, runtime workers) may read them after static destructors have run.

const RE2& version_re() {
  // \p{Nd} is what a Unicode-aware \d means; RE2's own \d is ASCII only.
  static const RE2& re = *new RE2(R"(^\p{Nd}+\.\p{Nd}+\.\p{Nd}+$)");
  return re;
}

}  // namespace

namespace parse_version {

bool is_version(std::string_view text) {
  const RE2& re = version_re();
  // The compiled pattern is shared, so a pattern that failed to compile is logged here, and every
  // text is then rejected.
  if (!re.ok()) {
    logging::error(kTarget, "Hardcoded version regex should be valid");
    return false;
  }
  return RE2::FullMatch(text, re);
}

}  // namespace parse_version

namespace app_version {

std::string read_version_file(const std::string& path) {
  auto content = text_file::read_utf8(path);
  // A missing, unreadable or non-UTF-8 file all arrive as one error. It is logged at warning level
  // with the path, decoded lossily, and the reader's error text.
  if (!content) {
    logging::warn(kTarget, "Version file not found", logging::field("path", text::utf8_lossy(path)),
                  logging::field("error", content.error()));
    return std::string(kUnknownVersion);
  }
  // Trimming removes Unicode White_Space, so "\t3.14.2\r\n" followed by an em space yields
  // "3.14.2". Both the checks below and the returned string use this trimmed view, so trailing
  // newlines never reach the version.
  const std::string_view trimmed = text::trim_whitespace(*content);
  if (trimmed.empty()) {
    logging::error(kTarget, "Version file exists but is empty");
    return std::string(kUnknownVersion);
  }
  if (!parse_version::is_version(trimmed)) {
    logging::error(kTarget, "Version file contains invalid content");
    return std::string(kUnknownVersion);
  }
  return std::string(trimmed);
}

const std::string& VERSION() {
  static const std::string& version =
      *new std::string(read_version_file(paths::version_file_path()));
  return version;
}

}  // namespace app_version

namespace device_arch {

std::string probe(const platform::SystemPlatform& platform) {
  const auto value = platform.sysctl_int32("hw.optional.arm64");
  // Only exactly 1 counts as arm64. An absent name, 0, 2 or -1 all give x86_64.
  return value && *value == 1 ? "arm64" : "x86_64";
}

const std::string& ARCH() {
  static const std::string& arch = *new std::string(probe(platform::system_platform()));
  return arch;
}

}  // namespace device_arch

namespace system_info {
namespace {

// A run of ASCII digits as an unsigned number, or nothing.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  // from_chars skips no space and accepts no sign, so " 5" and "-5" fail. A value beyond 64 bits
  // fails with result_out_of_range.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // A trailing non-digit, as in "5a", leaves end short of the text's end and also fails.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string format_os_version(const std::optional<std::string>& raw) {
  if (!raw) return "Unknown";
  const std::string_view text = text::trim_whitespace(*raw);
  if (text.empty()) return "Unknown";

  // Missing parts stay 0, so "12" ends as {12, 0, 0} and prints "12.0.0".
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t count = 0;
  std::string_view rest = text;
  for (;;) {
    const auto dot = rest.find('.');
    const auto number = parse_number(rest.substr(0, dot));
    if (!number || count == 3) return std::string(text);
    parts[count++] = *number;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]);
}

std::string os_version(const platform::SystemPlatform& platform) {
  return format_os_version(platform.os_product_version());
}

std::string os_version() { return os_version(platform::system_platform()); }

std::string username_for(uid_t uid) {
  // sysconf can report no limit as -1, and 1024 bytes is then the first try.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    struct passwd pw {};
    struct passwd* result = nullptr;
    const int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &result);
    // ERANGE means the entry did not fit, so the buffer doubles. Doubling stops once the buffer
    // holds 1 MiB, and an ERANGE at that size falls through to "unknown".
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A zero rc with a null result means the uid has no entry.
    if (rc != 0 || result == nullptr || pw.pw_name == nullptr) return "unknown";
    std::string name = pw.pw_name;
    if (!text::is_valid_utf8(name)) return "unknown";
    return name;
  }
}

std::string username() { return username_for(geteuid()); }

}  // namespace system_info

}  // namespace zorv_pellux_common
