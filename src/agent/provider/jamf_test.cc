#include "agent/provider/jamf.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "agent/provider/jamf_messages.h"
#include "agent/provider/shared_rules.h"
#include "agent/provider/test_hosts.h"
#include "child_process.h"
#include "log_capture.h"

namespace ovra_vpn_client_agent::provider {
namespace {

using pellux_testing::LogCapture;
using test_hosts::FakeHosts;

// The pointer is kept only so the registration happens during static initialisation, before main
// runs the tests.
const auto* const kSigpipe = ::testing::AddGlobalTestEnvironment(new test_hosts::IgnoreSigpipe);

TEST(JamfProviderTest, HostReplies) {
  FakeHosts hosts;
  // "eyJ" plus 1048573 'z' is exactly 1048576 bytes and token-shaped; over.txt adds one byte,
  // making 1048577.
  const std::string at_limit = "eyJ" + std::string(jamf::kMaxReplyBytes - 3, 'z');
  hosts.file("limit.txt", at_limit);
  hosts.file("over.txt", at_limit + "z");
  // Every host body starts with "cat >/dev/null", which reads standard input to its end, so a
  // reply only comes once the provider has closed the host's input after the request.
  const struct {
    std::string name;
    std::string body;
    std::string token;  // empty: failure
    agent::ProviderErrorCode code;
    Details details;
    // The single exit line expected for the case: a non-zero exit or a kill by signal still yields
    // the token, because the exit status is only logged.
    std::string exit_log;
  } cases[] = {
      {"token and line end", "cat >/dev/null; printf 'eyJabc.def\\n'", "eyJabc.def", {}, {}, "Jamf NMH reaped"},
      {"token and failing exit", "cat >/dev/null; printf eyJabc; exit 4", "eyJabc", {}, {},
       "Jamf NMH exited non-zero"},
      {"token from a host killed by a signal", "cat >/dev/null; printf eyJk; kill -9 $$", "eyJk", {}, {},
       "Jamf NMH exited non-zero"},
      {"exactly the limit", "cat >/dev/null; cat " + hosts.path("limit.txt"), at_limit, {}, {}, "Jamf NMH reaped"},
      {"one byte over, host still waited for", "cat >/dev/null; cat " + hosts.path("over.txt"), "",
       agent::ProviderInvalidResponse, {{"reason", "response_too_large"}, {"max_bytes", "1048576"}},
       "Jamf NMH reaped"},
      {"nothing", "cat >/dev/null", "", agent::ProviderInvalidResponse, {{"reason", "empty_response"}},
       "Jamf NMH reaped"},
      {"white space", "cat >/dev/null; printf ' \\n\\t'", "", agent::ProviderInvalidResponse,
       {{"reason", "empty_response"}}, "Jamf NMH reaped"},
      {"not a token", "cat >/dev/null; printf 'opaque'", "", agent::ProviderInvalidResponse,
       {{"reason", "not_a_jwt"}, {"response", "<redacted:len=6>"}}, "Jamf NMH reaped"},
      {"not UTF-8", "cat >/dev/null; printf 'eyJ\\377'", "", agent::ProviderInvalidResponse,
       {{"reason", "invalid_utf8"}}, "Jamf NMH reaped"},
      // Its standard error goes nowhere.
      {"error output ignored", "cat >/dev/null; echo eyJnoise >&2; printf eyJq", "eyJq", {}, {}, "Jamf NMH reaped"},
  };
  // A fresh LogCapture per case keeps the log-line counts below from adding up across cases.
  for (const auto& c : cases) {
    LogCapture logs;
    // The script's path becomes the host program, so each case runs its own body.
    const JamfProvider provider(hosts.script("host", c.body));
    // Both the success and the failure messages are passed, so the helper can check the one that
    // should appear for this outcome.
    test_hosts::expect_host_outcome(test_hosts::run(provider), {c.token, c.code, c.details}, logs,
                                    "Jamf device-trust token collected", "Jamf posture collection failed", c.name);
    // Exactly one reap line, even in the too-large case, where the host is still waited for after
    // the reply is refused.
    EXPECT_EQ(logs.with_message(c.exit_log).size(), 1u) << c.name;
    EXPECT_EQ(logs.with_message("spawned Jamf NMH").size(), 1u) << c.name;
  }
}

// The host copies everything it reads into a file, so the file holds the exact bytes the provider
// wrote.
TEST(JamfProviderTest, RequestIsTheFetchTokenFrame) {
  FakeHosts hosts;
  const JamfProvider provider(hosts.script("host", "cat > " + hosts.path("request") + "; printf eyJ"));
  ASSERT_TRUE(test_hosts::run(provider).has_value());
  // 0x19 is 25, the byte length of the JSON that follows, so the frame is 4 + 25 = 29 bytes.
  EXPECT_EQ(hosts.read("request"), std::string("\x19\0\0\0", 4) + R"({"message":"fetch-token"})");
}

TEST(JamfProviderTest, ProgramThatCannotBeStarted) {
  FakeHosts hosts;
  hosts.script("real", "printf eyJ");
  // The link points at a working script, so only the symlink itself can cause the failure expected
  // below.
  ASSERT_EQ(::symlink(hosts.path("real").c_str(), hosts.path("link").c_str()), 0);
  const struct {
    std::string path;
    agent::ProviderErrorCode code;
    Details details;
  } cases[] = {
      {"", agent::ProviderUnavailable, {{"reason", "platform_not_supported"}}},
      {hosts.path("missing"), agent::ProviderUnavailable, {{"reason", "binary_not_found"}, {"path", hosts.path("missing")}}},
      {hosts.path("link"), agent::ProviderUnavailable,
       {{"reason", "untrusted_path"}, {"path", hosts.path("link")}, {"check", "Path is a symlink"}}},
      {hosts.script("not-executable", "printf eyJ", 0644), agent::ProviderPermissionDenied,
       {{"reason", "spawn_permission_denied"}, {"path", hosts.path("not-executable")}}},
  };
  for (const auto& c : cases) {
    // No log capture here; only the error code and details are compared.
    const CollectResult r = test_hosts::run(JamfProvider(c.path));
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(r.error().details, c.details) << c.path;
  }
}

// A host that never answers holds the collection until the registry's limit;
// the abandoned host is then killed and reaped.
TEST(JamfProviderTest, AbandonedHostIsKilledAndReaped) {
  FakeHosts hosts;
  // The shell writes its own pid and then execs sleep, so the saved pid belongs to the process
  // that has to be killed.
  const JamfProvider provider(hosts.script("host", "echo $$ > " + hosts.path("pid") + "; exec sleep 1000"));
  // 500 ms is far below any wait the host would need, so the collection is abandoned while the
  // host still sleeps.
  const auto r = test_hosts::run_within(provider, std::chrono::milliseconds(500));
  EXPECT_FALSE(r.has_value());
  const pid_t pid = std::stoi(hosts.read("pid"));
  // The pid must be neither running nor left as a zombie once the abandoned collection has ended.
  EXPECT_TRUE(pellux_testing::gone_and_reaped(pid));
}

TEST(JamfProviderTest, HostThatDoesNotReadItsInputFailsOrGivesNothing) {
  FakeHosts hosts;
  // The host closes its standard input at once and exits without replying.
  const JamfProvider provider(hosts.script("host", "exec 0<&-; exit 0"));
  const CollectResult r = test_hosts::run(provider);
  ASSERT_FALSE(r.has_value());
  // Which one depends on whether the host had gone before the request was
  // written; either way the agent lives on and says why.
  const Details broken{{"reason", "write_failed"}, {"io_error_kind", "BrokenPipe"}};
  const Details empty{{"reason", "empty_response"}};
  EXPECT_TRUE(r.error().details == broken || r.error().details == empty) << r.error();
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
