/*
 * Table-driven tests of the shared rules: trimming and the token-shape test, word-wise JWT
 * redaction, the failure constructors, the mapping of path-check and start failures, the
 * errno-to-kind table behind "io_error_kind", and the debug form of details. Each row pairs an
 * input with the exact text or Details it must produce, and each loop streams the input or reason
 * so a failing row can be found.
 */
#include "agent/provider/shared_rules.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace ovra_vpn_client_agent::provider {
namespace {

using zorv_pellux_common::path_security::PathValidationError;
using Kind = PathValidationError::Kind;

// Trimming removes White_Space only at the ends, and the shape test looks only at the first three
// bytes of what is left.
TEST(SharedRulesTest, TrimmingAndTokenShape) {
  // "eyj.abc" fails because the marker is case-sensitive and "xeyJ" because the marker must come
  // first; white space alone trims to empty, which is not token-shaped.
  const struct {
    std::string_view raw;
    std::string_view trimmed;
    bool token;
  } cases[] = {
      {"eyJ", "eyJ", true},
      {"ey", "ey", false},
      {"eyj.abc", "eyj.abc", false},
      {"xeyJ", "xeyJ", false},
      {" \t\r\neyJa.b.c\n", "eyJa.b.c", true},
      // Every White_Space code point goes at the ends, also the non-ASCII ones.
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085\x0b\x0c" "eyJx"
       "\u3000\u00a0",
       "eyJx", true},
      // Inside the text nothing is removed; a zero-width space is no White_Space.
      {"eyJ a \u200b", "eyJ a \u200b", true},
      {"\u200beyJ", "\u200beyJ", false},
      {"   ", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    // The shape test is applied to the trimmed view, the same order accept_token uses.
    const std::string_view t = trim_token_text(c.raw);
    EXPECT_EQ(t, c.trimmed) << c.raw;
    EXPECT_EQ(is_token_shaped(t), c.token) << c.raw;
  }
}

// Unlike the shape test, redaction matches "eyJ" anywhere in a word, so "xeyJ" is redacted here
// although it is not token-shaped.
TEST(SharedRulesTest, RedactJwtsReplacesEveryWordHoldingAToken) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"  first  eyJhbGc.x.y\tthird \n", "first [redacted-jwt] third"},
      {"eyJ", "[redacted-jwt]"},
      // A token glued to other text is still a token.
      {"session=eyJabc.def.ghi rest", "[redacted-jwt] rest"},
      {"{\"t\":\"eyJabc\"}", "[redacted-jwt]"},
      {"xeyJ", "[redacted-jwt]"},
      // Other case, or only the first two letters: kept.
      {"eyj.abc ey eYJ", "eyj.abc ey eYJ"},
      {" \t\u3000\n", ""},
      {"", ""},
      // Non-ASCII white space separates words too.
      {"a\u00a0eyJq\u2003b", "a [redacted-jwt] b"},
      // Bytes that are not UTF-8 are shown as U+FFFD, never passed through.
      {"bad\xff eyJ\xfe", "bad\ufffd [redacted-jwt]"},
  };
  // Example: "session=eyJabc.def.ghi rest" splits into two words; the first holds "eyJ" and is
  // replaced whole, giving "[redacted-jwt] rest".
  for (const auto& c : cases) EXPECT_EQ(redact_jwts(c.in), c.out) << c.in;
}

// Each constructor is checked for its code and its exact Details, so an extra key would fail.
TEST(SharedRulesTest, ConstructorsCarryCodeAndDetails) {
  EXPECT_EQ(unavailable("stdin_unavailable").code, agent::ProviderUnavailable);
  EXPECT_EQ(unavailable("stdin_unavailable").details, (Details{{"reason", "stdin_unavailable"}}));
  // The kind's name appears under "io_error_kind" beside the reason.
  const ProviderError io = io_error("write_failed", WireIoErrorKind::BrokenPipe);
  EXPECT_EQ(io.code, agent::ProviderUnavailable);
  EXPECT_EQ(io.details, (Details{{"reason", "write_failed"}, {"io_error_kind", "BrokenPipe"}}));
  EXPECT_EQ(internal("stdout_unavailable").code, agent::ProviderErrorUnknown);
  EXPECT_EQ(invalid_utf8().code, agent::ProviderInvalidResponse);
  EXPECT_EQ(invalid_utf8().details, (Details{{"reason", "invalid_utf8"}}));
  EXPECT_EQ(malformed_json().details, (Details{{"reason", "malformed_json"}}));
}

// Every Kind is listed, which covers all three branches of host_path_failure.
TEST(SharedRulesTest, HostPathFailures) {
  const struct {
    Kind kind;
    agent::ProviderErrorCode code;
    std::string_view reason;
    std::string_view check;  // empty: no "check" key
  } cases[] = {
      {Kind::NotFound, agent::ProviderUnavailable, "binary_not_found", ""},
      {Kind::CannotAccess, agent::ProviderPermissionDenied, "permission_denied", ""},
      {Kind::Symlink, agent::ProviderUnavailable, "untrusted_path", "Path is a symlink"},
      {Kind::CannotCanonicalize, agent::ProviderUnavailable, "untrusted_path", "Cannot canonicalize path"},
      {Kind::NotCanonical, agent::ProviderUnavailable, "untrusted_path", "Path is not canonical"},
      {Kind::NetworkPath, agent::ProviderUnavailable, "untrusted_path", "Network path not allowed"},
      {Kind::MappedNetworkDrive, agent::ProviderUnavailable, "untrusted_path", "Mapped network drive not allowed"},
      {Kind::MissingDriveLetter, agent::ProviderUnavailable, "untrusted_path", "Path missing drive letter"},
  };
  for (const auto& c : cases) {
    // A path that is not UTF-8 is shown with U+FFFD.
    const ProviderError e = host_path_failure("/opt/h\xffst", PathValidationError{c.kind, "/opt/h\ufffdst", ""});
    EXPECT_EQ(e.code, c.code) << c.reason;
    Details want{{"reason", std::string(c.reason)}, {"path", "/opt/h\ufffdst"}};
    // Only kinds other than NotFound and CannotAccess expect a "check" key.
    if (!c.check.empty()) want.emplace("check", std::string(c.check));
    EXPECT_EQ(e.details, want);
  }
}

TEST(SharedRulesTest, HostStartFailures) {
  const struct {
    int errno_value;
    agent::ProviderErrorCode code;
    Details details;
  } cases[] = {
      {ENOENT, agent::ProviderUnavailable, {{"reason", "binary_not_found"}, {"path", "/h"}}},
      {EACCES, agent::ProviderPermissionDenied, {{"reason", "spawn_permission_denied"}, {"path", "/h"}}},
      {EPERM, agent::ProviderPermissionDenied, {{"reason", "spawn_permission_denied"}, {"path", "/h"}}},
      {ETXTBSY, agent::ProviderUnavailable,
       {{"reason", "spawn_failed"}, {"path", "/h"}, {"io_error_kind", "ExecutableFileBusy"}}},
      {ENOEXEC, agent::ProviderUnavailable,
       {{"reason", "spawn_failed"}, {"path", "/h"}, {"io_error_kind", "Uncategorized"}}},
  };
  // EACCES and EPERM both map to PermissionDenied and so to "spawn_permission_denied"; ENOEXEC is
  // not in the errno table, becomes Uncategorized and falls to "spawn_failed".
  for (const auto& c : cases) {
    const ProviderError e = host_start_failure("/h", wire_io_error_kind_of_errno(c.errno_value));
    EXPECT_EQ(e.code, c.code) << c.errno_value;
    EXPECT_EQ(e.details, c.details) << c.errno_value;
  }
}

// Several errno values share one name, as EPERM and EACCES or ENOSYS and EOPNOTSUPP, and any value
// not listed, 0 included, becomes "Uncategorized".
TEST(SharedRulesTest, ErrnoKinds) {
  const struct {
    int errno_value;
    std::string_view name;
  } cases[] = {
      {EPERM, "PermissionDenied"},   {EACCES, "PermissionDenied"}, {ENOENT, "NotFound"},
      {EINTR, "Interrupted"},        {E2BIG, "ArgumentListTooLong"}, {EDEADLK, "Deadlock"},
      {ENOMEM, "OutOfMemory"},       {EBUSY, "ResourceBusy"},      {EEXIST, "AlreadyExists"},
      {EXDEV, "CrossesDevices"},     {ENOTDIR, "NotADirectory"},   {EISDIR, "IsADirectory"},
      {EINVAL, "InvalidInput"},      {ETXTBSY, "ExecutableFileBusy"}, {EFBIG, "FileTooLarge"},
      {ENOSPC, "StorageFull"},       {ESPIPE, "NotSeekable"},      {EROFS, "ReadOnlyFilesystem"},
      {EMLINK, "TooManyLinks"},      {EPIPE, "BrokenPipe"},        {EAGAIN, "WouldBlock"},
      {EINPROGRESS, "InProgress"},   {EADDRINUSE, "AddrInUse"},    {EADDRNOTAVAIL, "AddrNotAvailable"},
      {ENETDOWN, "NetworkDown"},     {ENETUNREACH, "NetworkUnreachable"},
      {ECONNABORTED, "ConnectionAborted"}, {ECONNRESET, "ConnectionReset"}, {ENOTCONN, "NotConnected"},
      {ETIMEDOUT, "TimedOut"},       {ECONNREFUSED, "ConnectionRefused"}, {ELOOP, "FilesystemLoop"},
      {ENAMETOOLONG, "InvalidFilename"}, {EHOSTUNREACH, "HostUnreachable"},
      {ENOTEMPTY, "DirectoryNotEmpty"}, {EDQUOT, "QuotaExceeded"}, {ESTALE, "StaleNetworkFileHandle"},
      {ENOSYS, "Unsupported"},       {EOPNOTSUPP, "Unsupported"},
      // Not in the table.
      {EIO, "Uncategorized"},        {EBADF, "Uncategorized"},     {0, "Uncategorized"},
  };
  // Checks the errno-to-kind mapping and the kind's name together, the name being what io_error
  // writes into details.
  for (const auto& c : cases) {
    EXPECT_EQ(wire_io_error_kind_name(wire_io_error_kind_of_errno(c.errno_value)), c.name) << c.errno_value;
  }
}

// An empty map gives "{}"; entries come out in the map's order, each key and value quoted.
TEST(SharedRulesTest, DetailsDebugFormQuotesKeysAndValues) {
  EXPECT_EQ(details_debug_string({}), "{}");
  // The value /a "b" comes out quoted with its inner quotes escaped by a backslash.
  EXPECT_EQ(details_debug_string({{"path", "/a \"b\""}, {"reason", "x"}}),
            "{\"path\": \"/a \\\"b\\\"\", \"reason\": \"x\"}");
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
