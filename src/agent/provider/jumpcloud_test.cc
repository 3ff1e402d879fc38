#include "agent/provider/jumpcloud.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "agent/provider/jumpcloud_messages.h"
#include "agent/provider/shared_rules.h"
#include "agent/provider/test_hosts.h"
#include "child_process.h"
#include "log_capture.h"

namespace ovra_vpn_client_agent::provider {
namespace {

using namespace std::chrono_literals;
using pellux_testing::LogCapture;
using test_hosts::FakeHosts;
using test_hosts::le32;

// Kept only so the global environment is registered during static initialisation.
const auto* const kSigpipe = ::testing::AddGlobalTestEnvironment(new test_hosts::IgnoreSigpipe);

// Wide windows, so that a host slow to start on a loaded machine still has
// its error output read; short grace, so that lingering hosts end quickly.
JumpCloudTimings test_timings() {
  JumpCloudTimings t;
  t.stderr_window = 10s;
  t.exit_grace = 300ms;
  t.post_kill_wait = 2s;
  return t;
}

// A reply frame: the JSON's byte count as a 4-byte little-endian prefix, then the JSON.
std::string framed(const std::string& json) { return le32(static_cast<std::uint32_t>(json.size())) + json; }

// A host script that reads the whole request, then runs `then`.
std::string after_request(const std::string& then) {
  // head -c reads exactly the frame's length; the provider keeps standard input open until the
  // reply has been read, so a host reading to end of input, like cat, would wait forever.
  return "head -c " + std::to_string(jumpcloud::request_frame().size()) + " >/dev/null; " + then;
}

TEST(JumpCloudProviderTest, HostReplies) {
  FakeHosts hosts;
  const std::string token = "eyJhbGciOi.payload.sig";
  // 34 bytes; with 1048540 'p' and the closing quote and brace the JSON is exactly 1048576, and
  // the token expected (from offset 31, 1048543 bytes) is "eyJ" followed by the 'p's.
  const std::string limit_json_head = R"({"result":"success","session":"eyJ)";
  const std::string limit_json =
      limit_json_head + std::string(jumpcloud::kMaxReplyBytes - limit_json_head.size() - 2, 'p') + "\"}";
  // Among the cases: result matches in any letter case, the session's escaped line end and the
  // array form's leading spaces do not reach the token, and a declared length one over the limit
  // fails from the prefix alone, while the host sleeps with its error output closed so the drain
  // ends at once.
  const struct {
    std::string name;
    std::string reply;  // bytes the host writes
    std::string then;   // after writing
    std::string token;  // empty: failure
    agent::ProviderErrorCode code;
    Details details;
  } cases[] = {
      {"success", framed(R"({"result":"SUCCESS","session":")" + token + R"(\n"})"), "", token, {}, {}},
      {"array form", framed(R"(["Success","  )" + token + R"("])"), "", token, {}, {}},
      {"non-zero exit", framed(R"({"result":"success","session":")" + token + R"("})"), "exit 7", token, {}, {}},
      {"exactly the limit", framed(limit_json), "",
       limit_json.substr(limit_json_head.size() - 3, limit_json.size() - limit_json_head.size() + 1), {}, {}},
      {"declared one byte over", le32(jumpcloud::kMaxReplyBytes + 1), "exec sleep 1000 2>&-", "",
       agent::ProviderInvalidResponse,
       {{"reason", "response_too_large"}, {"declared_bytes", "1048577"}, {"max_bytes", "1048576"}}},
      {"declared zero", le32(0), "", "", agent::ProviderInvalidResponse, {{"reason", "empty_response"}}},
      {"silence", "", "", "", agent::ProviderUnavailable,
       {{"reason", "read_length_prefix_failed"}, {"io_error_kind", "UnexpectedEof"}}},
      {"output closed after two bytes", std::string("\x10\x00", 2), "", "", agent::ProviderUnavailable,
       {{"reason", "read_length_prefix_failed"}, {"io_error_kind", "UnexpectedEof"}}},
      {"body cut short", le32(50) + "{\"result\"", "", "", agent::ProviderUnavailable,
       {{"reason", "read_body_failed"}, {"io_error_kind", "UnexpectedEof"}}},
      {"not UTF-8", le32(3) + "\"\xff\"", "", "", agent::ProviderInvalidResponse, {{"reason", "invalid_utf8"}}},
      {"not the reply object", framed(R"({"session":"eyJ"})"), "", "", agent::ProviderInvalidResponse,
       {{"reason", "malformed_json"}}},
      {"repeated member", framed(R"({"result":"success","session":"eyJa","session":"eyJb"})"), "", "",
       agent::ProviderInvalidResponse, {{"reason", "malformed_json"}}},
      {"host failure", framed(R"({"result":"denied","session":"eyJa"})"), "", "", agent::ProviderInvalidResponse,
       {{"reason", "host_reported_failure"}, {"result", "denied"}}},
      // The daemon gets the text as the host gave it; the log line only in
      // its redacted form (checked for every case below).
      {"host failure naming a token", framed(R"({"result":"denied eyJhbGc.p.s","session":null})"), "", "",
       agent::ProviderInvalidResponse, {{"reason", "host_reported_failure"}, {"result", "denied eyJhbGc.p.s"}}},
      {"no session", framed(R"({"result":"success","session":null})"), "", "", agent::ProviderInvalidResponse,
       {{"reason", "empty_session"}}},
      {"not a token", framed(R"({"result":"success","session":"opaque"})"), "", "", agent::ProviderInvalidResponse,
       {{"reason", "not_a_jwt"}, {"response", "<redacted:len=6>"}}},
  };
  // Each case gets its own numbered reply file and script, since all of them share one FakeHosts.
  int n = 0;
  for (const auto& c : cases) {
    LogCapture logs;
    // hosts.file returns the path it wrote, which the script then cats.
    const std::string reply = hosts.file("reply" + std::to_string(++n), c.reply);
    // The script writes the reply bytes and then runs the case's extra command, such as a non-zero
    // exit or a long sleep.
    const JumpCloudProvider provider(hosts.script("host" + std::to_string(n), after_request("cat " + reply + "; " + c.then)),
                                     zorv_pellux_common::real_clock(), test_timings());
    // The same helper is given both the success and the failure messages, so either outcome is
    // checked together with its log line.
    test_hosts::expect_host_outcome(test_hosts::run(provider), {c.token, c.code, c.details}, logs,
                                    "JumpCloud device-trust token collected", "JumpCloud posture collection failed",
                                    c.name);
  }
}

TEST(JumpCloudProviderTest, RequestIsTheAccessFrame) {
  FakeHosts hosts;
  const std::string reply = hosts.file("reply", framed(R"({"result":"success","session":"eyJ"})"));
  // The script copies exactly this many bytes into a file, so the check sees the whole frame and
  // nothing after it.
  const std::string request = jumpcloud::request_frame();
  const JumpCloudProvider provider(
      hosts.script("host", "head -c " + std::to_string(request.size()) + " > " + hosts.path("request") + "; cat " + reply),
      zorv_pellux_common::real_clock(), test_timings());
  ASSERT_TRUE(test_hosts::run(provider).has_value());
  // 61 is the byte length of the JSON; the host reads 65 bytes in all.
  EXPECT_EQ(hosts.read("request"),
            le32(61) + R"({"cmd":"access","pkce":"OvraVpnClient","aud":"OvraVpnClient"})");
}

// Each script writes its error text before the reply, and the collection must still succeed.
TEST(JumpCloudProviderTest, ErrorOutputIsLoggedRedactedAndCut) {
  FakeHosts hosts;
  const std::string reply = hosts.file("reply", framed(R"({"result":"success","session":"eyJtok"})"));
  const struct {
    std::string name;
    std::string err;
    std::string logged;  // "<absent>": no line
  } cases[] = {
      {"token words", "  auth session=eyJsecret.part.sig failed\n\t{\"t\":\"eyJx\"} eyJ\n", "auth [redacted-jwt] failed [redacted-jwt] [redacted-jwt]"},
      {"only the first 1024 bytes", std::string(1000, 'a') + " " + std::string(100, 'b'),
       std::string(1000, 'a') + " " + std::string(23, 'b')},
      {"white space only", " \n \n", "<absent>"},
  };
  // Numbered files keep each case's error text and script apart.
  int n = 0;
  for (const auto& c : cases) {
    LogCapture logs;
    const std::string err = hosts.file("err" + std::to_string(++n), c.err);
    const JumpCloudProvider provider(
        hosts.script("host" + std::to_string(n), after_request("cat " + err + " >&2; cat " + reply)), zorv_pellux_common::real_clock(), test_timings());
    ASSERT_TRUE(test_hosts::run(provider).has_value()) << c.name;
    // Exactly one stderr line is expected when there is text, and none when it trims to empty.
    const auto lines = logs.with_message("JumpCloud NMH stderr");
    if (c.logged == "<absent>") {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      // Error output is logged at info level.
      EXPECT_EQ(lines[0].level, zorv_pellux_common::logging::Level::Info);
      EXPECT_EQ(lines[0].field("stderr"), c.logged) << c.name;
    }
    // Checked in every case: the session token must not appear in any captured line.
    test_hosts::expect_no_token_in_logs(logs);
  }
}

// A host that replies at once but keeps its error output open: the reply
// waits out the window, and nothing is logged for standard error.
TEST(JumpCloudProviderTest, OpenErrorOutputHoldsTheReplyForTheWindowOnly) {
  // The host replies, closes its output, writes to standard error and then sleeps with standard
  // error still open, so only the window can end the drain.
  FakeHosts hosts;
  const std::string reply = hosts.file("reply", framed(R"({"result":"success","session":"eyJtok"})"));
  JumpCloudTimings timings = test_timings();
  // Narrowed to 250 ms so the wait can be measured and does not dominate the run.
  timings.stderr_window = 250ms;
  const JumpCloudProvider provider(
      // SIGPIPE ignored: on a loaded machine the printf may come after the
      // window has closed the pipe, and the host must linger all the same.
      hosts.script("host", after_request("trap '' PIPE; cat " + reply + "; exec 1>&-; printf partial >&2; exec sleep 1000")),
      zorv_pellux_common::real_clock(), timings);
  // Captures from here so the only lines seen are the ones from this collection.
  LogCapture logs;
  const auto started = std::chrono::steady_clock::now();
  const CollectResult r = test_hosts::run(provider);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "eyJtok");
  // The reply was ready at once, yet collect could only return after the window closed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  // The drain was cut off, so not even "partial" is logged.
  EXPECT_TRUE(logs.with_message("JumpCloud NMH stderr").empty());
  // The host lingered after replying: killed after the grace.
  EXPECT_EQ(logs.with_message("JumpCloud NMH didn't exit after replying; killing").size(), 1u);
  // The 2 s post-kill wait was enough to reap the killed host.
  EXPECT_TRUE(logs.with_message("post-kill reap unsuccessful").empty());
}

TEST(JumpCloudProviderTest, LingeringHostIsKilledAfterTheGraceAndTheTokenStands) {
  FakeHosts hosts;
  const std::string reply = hosts.file("reply", framed(R"({"result":"success","session":"eyJtok"})"));
  // Both outputs are closed after the reply so the exchange ends at once, and only the sleep keeps
  // the host alive past the 300 ms grace.
  const JumpCloudProvider provider(
      hosts.script("host", after_request("echo $$ > " + hosts.path("pid") + "; cat " + reply +
                                         "; exec 1>&- 2>&-; exec sleep 1000")),
      zorv_pellux_common::real_clock(), test_timings());
  LogCapture logs;
  const CollectResult r = test_hosts::run(provider);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "eyJtok");
  const auto killing = logs.with_message("JumpCloud NMH didn't exit after replying; killing");
  ASSERT_EQ(killing.size(), 1u);
  EXPECT_EQ(killing[0].level, zorv_pellux_common::logging::Level::Warn);
  // The pid field is logged as Some(pid); the pid file ends with a line break, which substr
  // removes.
  EXPECT_EQ(killing[0].field("pid"), "Some(" + hosts.read("pid").substr(0, hosts.read("pid").size() - 1) + ")");
  EXPECT_TRUE(logs.with_message("post-kill reap unsuccessful").empty());
  const pid_t pid = std::stoi(hosts.read("pid"));
  // kill with signal 0 failing means no such process remains, so the host was reaped before
  // collect returned.
  EXPECT_NE(::kill(pid, 0), 0) << "reaped before collect returned";
}

TEST(JumpCloudProviderTest, AbandonedHostIsKilledAndReaped) {
  FakeHosts hosts;
  // The host never reads its input or replies; the small request fits the pipe, so the provider
  // waits for a reply prefix that never comes.
  const JumpCloudProvider provider(hosts.script("host", "echo $$ > " + hosts.path("pid") + "; exec sleep 1000"),
                                   zorv_pellux_common::real_clock(), test_timings());
  // 500 ms is far below the provider's 15 s timeout, so the collection is abandoned while the host
  // still sleeps.
  const auto r = test_hosts::run_within(provider, 500ms);
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(pellux_testing::gone_and_reaped(std::stoi(hosts.read("pid"))));
}

TEST(JumpCloudProviderTest, BusyProgramFileIsRetriedThenReported) {
  FakeHosts hosts;
  const std::string path = hosts.script("host", "exit 0");
  // An open write handle on the script makes starting it fail as busy; O_CLOEXEC keeps the handle
  // out of any started process.
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const auto started = std::chrono::steady_clock::now();
  const CollectResult r = test_hosts::run(JumpCloudProvider(path, zorv_pellux_common::real_clock(), test_timings()));
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(writer);
  // All retries failed while the writer stayed open.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, agent::ProviderUnavailable);
  EXPECT_EQ(r.error().details,
            (Details{{"reason", "spawn_failed"}, {"path", path}, {"io_error_kind", "ExecutableFileBusy"}}));
  // Five retries with a 20 ms pause before each come to at least 100 ms.
  EXPECT_GE(took, 100ms) << "five pauses of 20 ms";
}

TEST(JumpCloudProviderTest, ProgramThatCannotBeStarted) {
  FakeHosts hosts;
  // An empty path, a missing file and a file without execute permission, each with its own code
  // and details.
  const struct {
    std::string path;
    agent::ProviderErrorCode code;
    Details details;
  } cases[] = {
      {"", agent::ProviderUnavailable, {{"reason", "platform_not_supported"}}},
      {hosts.path("missing"), agent::ProviderUnavailable, {{"reason", "binary_not_found"}, {"path", hosts.path("missing")}}},
      {hosts.script("not-executable", "exit 0", 0644), agent::ProviderPermissionDenied,
       {{"reason", "spawn_permission_denied"}, {"path", hosts.path("not-executable")}}},
  };
  for (const auto& c : cases) {
    // The provider is built inline because each case has a different path.
    const CollectResult r = test_hosts::run(JumpCloudProvider(c.path, zorv_pellux_common::real_clock(), test_timings()));
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(r.error().details, c.details) << c.path;
  }
}

TEST(JumpCloudProviderTest, HostThatDoesNotReadItsInput) {
  FakeHosts hosts;
  // The host closes its input and exits without replying.
  const CollectResult r = test_hosts::run(JumpCloudProvider(hosts.script("host", "exec 0<&-; exit 0"), zorv_pellux_common::real_clock(), test_timings()));
  ASSERT_FALSE(r.has_value());
  const Details broken{{"reason", "write_failed"}, {"io_error_kind", "BrokenPipe"}};
  const Details eof{{"reason", "read_length_prefix_failed"}, {"io_error_kind", "UnexpectedEof"}};
  // Which error appears depends on whether the host had already gone when the request was written:
  // the write fails, or the prefix read meets the end of the stream.
  EXPECT_TRUE(r.error().details == broken || r.error().details == eof) << r.error();
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
