/*
 * Checks SdkError and the message formatter against the real template table. It covers how
 * from_grpc_status chooses between a decoded ApiError and the status message, and how
 * from_api_error sets the client flag and log level for each code. It also covers placeholder
 * filling and its size bound, and that display shows the message only. Most tests run a table of
 * cases under SCOPED_TRACE, so a failing row is named in the output. Expected texts match the
 * English column of the localization table.
 */
#include "daemon_sdk/error.h"

#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "pellux.pb.h"

namespace zorv_pellux_client_daemon_sdk {
namespace {

using pellux_testing::LogCapture;
using zorv_pellux_common::logging::Level;

// The code that application_failure stamps; every row whose details do not decode expects it, with
// the client flag false.
constexpr std::int32_t kApplicationFailure = 0x40000000;
// Must equal the target string in error.cc, since the log assertions compare it exactly.
constexpr std::string_view kErrorTarget = "zorv_pellux_client_daemon_sdk::error";

// Serialises an ApiError as the daemon would place it in a status's error details; the cast lets
// rows send any int32 code, including values the enumeration lacks.
std::string api_error_bytes(std::int32_t code, const DetailMap& details) {
  pellux::ApiError e;
  e.set_code(static_cast<pellux::ErrorCode>(code));
  for (const auto& [k, v] : details) (*e.mutable_details())[k] = v;
  return e.SerializeAsString();
}

// Builds a status with code, message and detail bytes set independently, so one row can pair any
// message with any details.
grpc::Status status_with(grpc::StatusCode code, std::string message, std::string details) {
  return grpc::Status(code, std::move(message), std::move(details));
}

TEST(SdkErrorFromGrpcStatus, UsesTheApiErrorWhenTheDetailsDecode) {
  struct Case {
    const char* name;
    grpc::Status status;
    SdkError expected;
  };
  // Each expected SdkError is compared whole by the defaulted operator==, so message, code and
  // flag must all match; rows whose details decode expect the status message to be dropped.
  const Case cases[] = {
      {"no details", status_with(grpc::StatusCode::UNAVAILABLE, "transport error", ""),
       {"transport error", kApplicationFailure, false}},
      {"no details, no message", status_with(grpc::StatusCode::INTERNAL, "", ""), {"", kApplicationFailure, false}},
      {"details that do not decode", status_with(grpc::StatusCode::UNKNOWN, "raw text", "\xff\xff\xff\xff"),
       {"raw text", kApplicationFailure, false}},
      // Read by the client's rules: a code sent length-delimited is no ApiError.
      {"details with a field of the wrong wire type",
       status_with(grpc::StatusCode::UNKNOWN, "raw text", std::string("\x0a\x00", 2)),
       {"raw text", kApplicationFailure, false}},
      {"api error without details", status_with(grpc::StatusCode::NOT_FOUND, "ignored", api_error_bytes(0x10000002, {})),
       {"Profile not found", 0x10000002, true}},
      {"api error with details",
       status_with(grpc::StatusCode::OUT_OF_RANGE, "ignored",
                   api_error_bytes(0x1000000A, {{"size", "2000000"}, {"limit", "1048576"}})),
       {"The configuration file size (2000000 bytes) exceeds the maximum allowed size (1048576 bytes). "
        "Contact your IT administrator.",
        0x1000000A, true}},
      // The status code plays no part: OK with details still reads them.
      {"application error", status_with(grpc::StatusCode::OK, "", api_error_bytes(0x40000001, {})),
       {"Profile data is corrupted. Please reach out to your IT administrator to remediate the issue.", 0x40000001,
        false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SdkError::from_grpc_status(c.status), c.expected);
  }
}

TEST(SdkErrorFromApiError, FlagAndLogLevelFollowTheClientBit) {
  struct Case {
    std::int32_t code;
    std::string message;
    bool client_error;
    Level level;
    std::string log_message;
  };
  // With no details the expected message is the bare template; codes 0, 0x1000004D, 0x40000006 and
  // -1 all give the unknown-error text yet keep the code exactly as sent.
  const Case cases[] = {
      {0x10000002, "Profile not found", true, Level::Warn, "Client error from daemon"},
      {0x40000001, "Profile data is corrupted. Please reach out to your IT administrator to remediate the issue.",
       false, Level::Error, "Application error from daemon"},
      {0, "Unknown error occurred. Try again.", false, Level::Error, "Application error from daemon"},
      // One above PostureRejected: unknown to the enumeration, code kept, flag from the bit.
      {0x1000004D, "Unknown error occurred. Try again.", true, Level::Warn, "Client error from daemon"},
      {0x40000006, "Unknown error occurred. Try again.", false, Level::Error, "Application error from daemon"},
      {-1, "Unknown error occurred. Try again.", true, Level::Warn, "Client error from daemon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // One capture per case, so the single-line check counts only the line logged for this code.
    LogCapture logs;
    EXPECT_EQ(SdkError::from_api_error(c.code, {}), (SdkError{c.message, c.code, c.client_error}));
    auto lines = logs.with_message(c.log_message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].target, kErrorTarget);
    // The field holds the signed decimal of the code, so -1 must appear as "-1".
    EXPECT_EQ(lines[0].field("code"), std::to_string(c.code));
  }
}

TEST(FormatErrorMessage, FillsPlaceholdersFromTheDetails) {
  struct Case {
    const char* name;
    std::int32_t code;
    DetailMap details;
    std::string expected;
  };
  // Rows pin the fill rules: placeholders without a value stay, keys match case-sensitively,
  // inserted text is not scanned again, and server_message wins even over details that could fill
  // it.
  const Case cases[] = {
      {"placeholder without a value stays", 0x10000013, {}, "Could not find file '{path}'."},
      {"value filled", 0x10000013, {{"path", "/tmp/x.ovpn"}}, "Could not find file '/tmp/x.ovpn'."},
      {"keys match case-sensitively", 0x10000013, {{"Path", "/x"}}, "Could not find file '{path}'."},
      {"key in no template changes nothing", 0x10000002, {{"reason", "gone"}}, "Profile not found"},
      {"a value holding its own placeholder is inserted once", 0x1000000B,
       {{"line", "{line}"}, {"limit", "256"}}, "{line} exceeded the max line size limit of 256 bytes"},
      {"every occurrence, braces elsewhere are text", 0x10000010, {{"line", "a{b}c"}},
       "The line \"a{b}c\" in the configuration file is formatted incorrectly. Make sure you are using the flag "
       "correctly."},
      {"value inserted unchanged", 0x10000019, {{"conflicting_profile", "  spaced  "}},
       "Cannot connect because network routes conflict with another profile. Disconnect from '  spaced  ' to "
       "connect to this profile."},
      {"server_message replaces the whole text", 0x10000013, {{"server_message", "From {path}"}, {"path", "/x"}},
       "From {path}"},
      {"an empty server_message gives an empty text", 0x10000002, {{"server_message", ""}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error::format_error_message(c.code, c.details), c.expected);
  }
}

// Values that hold further placeholders would double the text at each entry;
// filling stops before 64 KiB and leaves the remaining placeholders as written.
TEST(FormatErrorMessage, FilledTextStaysWithinItsBound) {
  // Same value as kMaxFilledMessageBytes in error.cc.
  constexpr std::size_t kBound = 64 * 1024;
  // Entries apply in key order: "limit", then the chain m00..m23, then "size".
  DetailMap doubling{{"limit", "{m00}"}, {"size", "7"}};
  // Zero-padded names keep std::map order equal to chain order; each value is two copies of the
  // next placeholder, e.g. m00 maps to "{m01}{m01}" (doubled braces are fmt's escape for one
  // brace).
  for (int i = 0; i < 24; ++i) {
    doubling[fmt::format("m{:02}", i)] = fmt::format("{{m{:02}}}{{m{:02}}}", i + 1, i + 1);
  }
  std::string many;
  // 10000 copies of the six-byte "{path}" make a 60000-byte value, which fits under the bound on
  // its own.
  for (int i = 0; i < 10000; ++i) many += "{path}";
  const DetailMap wide{{"limit", many}, {"path", std::string(1000, 'p')}, {"size", "7"}};

  // With doubling, after m12 the text holds 8192 five-byte {m13} placeholders, about 41 KB; each
  // {m13} replacement adds five bytes, so filling stops partway through m13 near 64 KiB and "size"
  // is never reached. With wide, each 1000-byte path replaces six bytes, so only about five fit
  // after the 60000-byte value.
  for (const DetailMap& details : {doubling, wide}) {
    const std::string text = error::format_error_message(0x1000000A, details);
    EXPECT_LE(text.size(), kBound);
    EXPECT_GT(text.size(), kBound / 2);
    EXPECT_TRUE(text.starts_with("The configuration file size ({size} bytes)")) << text.substr(0, 80);
  }
  // Growth up to the bound itself is still made.
  const std::string tail = " exceeded the max line size limit of 256 bytes";
  const std::string fits(kBound - tail.size(), 'x');
  // "limit" sorts before "line", so {limit} becomes 256 first; filling line then yields exactly
  // kBound bytes, which passes because only growth strictly past the bound stops.
  EXPECT_EQ(error::format_error_message(0x1000000B, {{"line", fits}, {"limit", "256"}}), fits + tail);

  // A protobuf Map iterates in no defined order, so for this overload only the bound is checked,
  // not the text.
  pellux::Warning warning;
  for (const auto& [key, value] : doubling) (*warning.mutable_details())[key] = value;
  EXPECT_LE(error::format_error_message(0x1000000A, warning.details()).size(), kBound);
}

TEST(FormatErrorMessage, ServerMessageIsLoggedAtDebugAndWorksOnContractMaps) {
  pellux::ConnectionStatus status;
  (*status.mutable_error_details())["server_message"] = "Daemon says no";
  LogCapture logs;
  // The contract-map overload takes the same server_message early return and logs it once at debug
  // with the code.
  EXPECT_EQ(error::format_error_message(0x1000001A, status.error_details()), "Daemon says no");
  auto lines = logs.with_message("Using server-supplied message instead of generic template");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Level::Debug);
  EXPECT_EQ(lines[0].field("code"), std::to_string(0x1000001A));

  // Without server_message, the Warning's details fill the template's {max_connections}.
  pellux::Warning warning;
  (*warning.mutable_details())["max_connections"] = "3";
  EXPECT_EQ(error::format_error_message(0x1000001F, warning.details()),
            "The maximum number of connected profiles is 3. Disconnect from a profile to connect to this one.");
}

// Neither display form shows the code or the client flag.
TEST(SdkErrorDisplay, IsTheMessageAlone) {
  SdkError e{"Profile not found", 0x10000002, true};
  std::ostringstream out;
  out << e;
  EXPECT_EQ(out.str(), "Profile not found");
  EXPECT_EQ(to_string(e), "Profile not found");
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk
