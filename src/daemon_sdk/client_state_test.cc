// The state poll and its change tag.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon_sdk/poll_state.h"
#include "daemon_sdk/test_client.h"
#include "log_capture.h"

namespace zorv_pellux_client_daemon_sdk {
namespace {

using nlohmann::json;

// Expected as the code of the missing-preferences error, which poll_state builds with
// contract::to_wire(ErrorCode::ApplicationFailure).
constexpr std::int32_t kApplicationFailure = 0x40000000;

TEST(PollTag, OutcomesOfOneAnswer) {
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> received;
    bool has_changed;
    std::string stored_after;
  };
  // Each case is one poll's answer applied to the tag held before it. A received tag that is not
  // acceptable is dropped, so the held tag becomes empty and a change is reported, even when the
  // tag equals the held one, as in the tab case. Tags are compared whole, so "abcd" after "abc" is
  // a change.
  const Case cases[] = {
      {"first poll, no tag", "", std::nullopt, true, ""},
      {"first poll, a tag", "", "A", true, "A"},
      {"same tag", "A", "A", false, "A"},
      {"another tag", "A", "B", true, "B"},
      {"one more trailing byte", "abc", "abcd", true, "abcd"},
      {"tag gone", "A", std::nullopt, true, ""},
      {"empty value", "A", "", true, ""},
      {"every visible byte and space", "", " !~azAZ09\"", true, " !~azAZ09\""},
      {"a tab cannot be sent back", "A\tB", "A\tB", true, ""},
      {"DEL", "A", "A\x7f", true, ""},
      {"byte 0x80", "A", "A\x80", true, ""},
      {"byte 0xFF", "A", "\xff", true, ""},
      {"NUL", "A", std::string("A\0", 2), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = apply_poll_tag(c.stored, c.received);
    EXPECT_EQ(outcome.has_changed, c.has_changed);
    EXPECT_EQ(outcome.stored, c.stored_after);
  }
}

TEST(PollTag, TrailingMetadataWinsOverInitial) {
  // Within one metadata list the first matching entry is returned, so "first" wins over "second".
  // Any trailing entry wins over every initial one.
  const Metadata initial = {{"x-other", "1"}, {"x-poll-etag", "first"}, {"x-poll-etag", "second"}};
  EXPECT_EQ(received_poll_tag(initial, {}), "first");
  EXPECT_EQ(received_poll_tag(initial, {{"x-poll-etag", "late"}}), "late");
  EXPECT_EQ(received_poll_tag({}, {}), std::nullopt);
  // Only an entry whose key equals "x-poll-etag" exactly is taken: other letter case or a longer
  // key does not count.
  EXPECT_EQ(received_poll_tag({{"X-Poll-Etag-Other", "x"}}, {}), std::nullopt);
}

class StatePollTest : public pellux_testing::ClientTest {
 protected:
  // The "x-poll-etag" values of each PollState request so far.
  std::vector<std::vector<std::string>> sent_tags() {
    // One entry per PollState request, in arrival order, with an empty list where the request
    // carried no tag. Requests for other methods are skipped.
    std::vector<std::vector<std::string>> out;
    for (const auto& r : daemon.requests()) {
      if (r.at("method") != "PollState") continue;
      const auto& md = r.at("metadata");
      out.push_back(md.contains("x-poll-etag") ? md.at("x-poll-etag").get<std::vector<std::string>>()
                                               : std::vector<std::string>{});
    }
    return out;
  }
  // Queues one PollState reply. The tag, when given, goes into the initial metadata, or into the
  // trailing metadata with in_trailer, where received_poll_tag lets it win.
  void answer(json message, std::optional<std::string> tag, bool in_trailer = false) {
    json reply = {{"message", std::move(message)}};
    if (tag) reply[in_trailer ? "trailingMetadata" : "initialMetadata"] = {{"x-poll-etag", *tag}};
    daemon.reply_once("PollState", reply);
  }
};

const json kPreferences = {{"enable_telemetry", true}, {"max_connections", 3}};

TEST_F(StatePollTest, FirstPollSendsNoTagAndReportsAChangeWithEverything) {
  const json message = {
      {"connections", {{{"profile_name", "work"}, {"state", 2}}}},
      {"profiles",
       {{{"profile_name", "work"},
         {"user", "alice"},
         {"auth_type", "saml"},
         {"imported_at", "1700000000123"},
         {"available", true},
         {"credentials_file_path", "/Users/alice/creds"},
         {"kelv_endpoint_region", "eu-west"},
         {"posture_enabled", true}},
        {{"profile_name", "home"}}}},
      {"preferences", kPreferences},
      {"profile_connections", {{{"profile_name", "work"}, {"connection", {{"state", 2}}}}}},
  };
  // No tag is stored before the first poll, so the request goes out without one and any answer
  // counts as a change.
  answer(message, "v1");
  pellux_testing::LogCapture logs;
  auto result = loop.run(client->poll_state());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->has_changed);
  EXPECT_EQ(sent_tags(), (std::vector<std::vector<std::string>>{{}}));
  EXPECT_EQ(client->last_poll_etag(), "v1");
  EXPECT_TRUE(logs.contains("Polling daemon state"));

  // imported_at is sent as a JSON string and arrives as the integer. "home" gives only its name,
  // so every other field compares equal to a default ProfileListItem.
  ASSERT_EQ(result->profiles.size(), 2u);
  const ProfileListItem expected_work{"work", "alice", "saml", 1700000000123, true, "/Users/alice/creds",
                                      "eu-west", true};
  EXPECT_EQ(result->profiles[0], expected_work);
  ProfileListItem expected_home;
  expected_home.profile_name = "home";
  EXPECT_EQ(result->profiles[1], expected_home);
  ASSERT_EQ(result->connections.size(), 1u);
  EXPECT_EQ(result->connections[0].state(), 2);
  ASSERT_EQ(result->profile_connections.size(), 1u);
  EXPECT_EQ(result->profile_connections[0].profile_name(), "work");
  EXPECT_TRUE(result->preferences.enable_telemetry());
  EXPECT_EQ(result->preferences.max_connections(), 3u);
}

TEST_F(StatePollTest, TagSequence) {
  // A with preferences; A again without them; B without them (fails); the
  // daemon away; back, without a tag; then C.
  answer({{"preferences", kPreferences}}, "A");
  // Same tag and no preferences is not a change, so poll_state accepts the missing preferences and
  // leaves them at their defaults.
  answer(json::object(), "A");
  // A new tag in the trailer without preferences is a change that lacks preferences, so the poll
  // fails. The tag B is still stored before that failure.
  answer(json::object(), "B", /*in_trailer=*/true);
  answer({{"preferences", kPreferences}}, std::nullopt);
  answer({{"preferences", kPreferences}}, "C");

  auto first = loop.run(client->poll_state());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->has_changed);

  auto same = loop.run(client->poll_state());
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_FALSE(same->has_changed);
  // Left out by the daemon because nothing changed: all zero.
  EXPECT_FALSE(same->preferences.enable_telemetry());
  EXPECT_FALSE(same->preferences.enable_user_profile_management());
  EXPECT_EQ(same->preferences.max_connections(), 0u);

  auto changed = loop.run(client->poll_state());
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message, "Preferences not returned by daemon");
  EXPECT_EQ(changed.error().code, kApplicationFailure);
  EXPECT_FALSE(changed.error().is_client_error);
  EXPECT_EQ(client->last_poll_etag(), "B");  // kept although the poll failed

  daemon.stop();
  // With the daemon stopped the call fails before any reply, so the stored B stays and is what the
  // next poll sends.
  auto away = loop.run(client->poll_state());
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(client->last_poll_etag(), "B");
  daemon.start();

  // This answer has no tag, so the stored tag is cleared and a change is reported. The next poll
  // then sends no tag, and C is a change again.
  auto untagged = loop.run(client->poll_state());
  ASSERT_TRUE(untagged.has_value()) << untagged.error();
  EXPECT_TRUE(untagged->has_changed);
  EXPECT_EQ(client->last_poll_etag(), "");

  auto after = loop.run(client->poll_state());
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_TRUE(after->has_changed);

  // Nothing reached the daemon while it was away; the tag kept then went
  // out with the next poll.
  EXPECT_EQ(sent_tags(), (std::vector<std::vector<std::string>>{{}, {"A"}, {"A"}, {"B"}, {}}));
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk
