/*
 * Exercises SparkleUpdater against the Linux runtime with the update framework linked in, and
 * observes it through the messages the framework records, its delegate and feed-URL answers, and
 * captured log events. The fixture resets the environment variable and the linked and nil-updater
 * hooks before and after each test. started() runs a successful start and then clears messages and
 * log, so a test sees only what follows. FEED_URL and INSTALLING_UPDATE are process-wide and
 * nothing resets them, so tests that need them fresh run in a child process through in_child.
 */
#include "updater/platform/sparkle_updater.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "eventually.h"
#include "scratch_dir.h"
#include "log_capture.h"
#include "update_framework_hooks.h"
#include "updater/platform/objc_runtime_linux.h"
#include "updater/platform/update_framework_linux.h"

namespace zorv_pellux_client_updater::platform {
namespace {

using ::testing::ElementsAre;
namespace logging = zorv_pellux_common::logging;

// Shorthands for the process-wide objects that every test shares.
LinuxObjcRuntime& runtime() { return linux_objc_runtime(); }
StandInUpdateFramework& framework() { return stand_in_update_framework(); }
UpdateFrameworkHooks& hooks() { return update_framework_hooks(); }

class SparkleUpdaterTest : public ::testing::Test {
 protected:
  // Every test begins with the framework linked, a shared updater present, no recorded messages
  // and the variable absent, whatever an earlier test left behind.
  void SetUp() override {
    unsetenv("PELLUX_UPDATE_AUTO_DOWNLOAD");
    hooks().set_linked(true);
    hooks().set_shared_updater_nil(false);
    hooks().clear_messages();
  }
  void TearDown() override {
    unsetenv("PELLUX_UPDATE_AUTO_DOWNLOAD");
    hooks().set_linked(true);
    hooks().set_shared_updater_nil(false);
  }
  // Starts an updater and forgets the messages it sent.
  std::unique_ptr<SparkleUpdater> started(std::string_view url = "https://feed.test/OSX/latest/appcast.xml") {
    auto updater = std::make_unique<SparkleUpdater>();
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value; a failed start still hands back the updater.
    EXPECT_TRUE(updater->start(url, "key").has_value());
    // Clearing after start means the messages and log a test checks begin with what that test
    // triggers.
    hooks().clear_messages();
    log_.clear();
    return updater;
  }
  pellux_testing::LogCapture log_;
};

TEST_F(SparkleUpdaterTest, StartSendsTheFrameworkItsMessagesInOrder) {
  struct Case {
    const char* auto_download;  // nullptr: variable absent
    std::vector<std::string> messages;
  };
  const std::vector<std::string> base = {"sharedUpdater", "setDelegate: PelluxUpdaterDelegate",
                                         "setAutomaticallyChecksForUpdates: YES", "checkForUpdatesInBackground"};
  const std::vector<std::string> with_download = {
      "sharedUpdater", "setDelegate: PelluxUpdaterDelegate", "setAutomaticallyChecksForUpdates: YES",
      "setAutomaticallyDownloadsUpdates: YES", "checkForUpdatesInBackground"};
  // An absent variable sends no download message, while an empty value and "0" both add
  // setAutomaticallyDownloadsUpdates:, because only presence is tested.
  const Case cases[] = {{nullptr, base}, {"", with_download}, {"0", with_download}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auto_download ? std::string("set to '") + c.auto_download + "'" : "absent");
    if (c.auto_download) setenv("PELLUX_UPDATE_AUTO_DOWNLOAD", c.auto_download, 1);
    else unsetenv("PELLUX_UPDATE_AUTO_DOWNLOAD");
    hooks().clear_messages();
    log_.clear();

    SparkleUpdater updater;
    // Each case makes a new SparkleUpdater, while the delegate class registered by the first start
    // in the process is reused.
    ASSERT_TRUE(updater.start("https://feed.test/a.xml", "KEY=").has_value());
    EXPECT_EQ(hooks().messages(), c.messages);
    EXPECT_EQ(updater.updater(), framework().shared_updater());
    EXPECT_EQ(updater.delegate(), framework().delegate());
    // Runtime introspection confirms that the framework's delegate is an instance of the delegate
    // class.
    EXPECT_EQ(runtime().class_name(runtime().class_of(framework().delegate())), "PelluxUpdaterDelegate");

    const auto events = log_.events();
    // Exactly two events: the debug line carrying the key and the info line carrying the URL.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, logging::Level::Debug);
    EXPECT_EQ(events[0].target, kDriverLogTarget);
    EXPECT_EQ(events[0].message, "Starting Sparkle updater (SUPublicEDKey must match in Info.plist)");
    EXPECT_EQ(events[0].field("expected_ed25519_key"), "KEY=");
    EXPECT_EQ(events[1].level, logging::Level::Info);
    EXPECT_EQ(events[1].message, "Sparkle updater started");
    EXPECT_EQ(events[1].field("appcast_url"), "https://feed.test/a.xml");
  }
}

TEST_F(SparkleUpdaterTest, DelegateClassIsRegisteredOnceAndEachStartMakesANewDelegate) {
  auto first = started("https://feed.test/first.xml");
  Class cls = runtime().get_class("PelluxUpdaterDelegate");
  ASSERT_NE(cls, nullptr);
  // The class derives from NSObject and has exactly the five delegate methods, with their
  // encodings, in the order they were added.
  EXPECT_EQ(runtime().superclass_of(cls), runtime().get_class("NSObject"));
  const auto methods = runtime().methods_of(cls);
  std::vector<std::string> shown;
  for (const auto& m : methods) shown.push_back(m.selector + " " + m.types);
  EXPECT_THAT(shown, ElementsAre("feedURLStringForUpdater: @@:@", "updater:didFindValidUpdate: v@:@@",
                                 "updaterDidNotFindUpdate: v@:@", "updater:willInstallUpdate: v@:@@",
                                 "updater:didAbortWithError: v@:@@"));
  // The feed URL the framework obtains is the one given to the latest start.
  EXPECT_EQ(framework().ask_feed_url(), "https://feed.test/first.xml");

  auto second = started("https://feed.test/second.xml");
  // The second start reuses the same class object but creates a new delegate, which replaces the
  // first one in the framework.
  EXPECT_EQ(runtime().get_class("PelluxUpdaterDelegate"), cls);
  EXPECT_EQ(runtime().class_of(*second->delegate()), cls);
  EXPECT_NE(second->delegate(), first->delegate());
  EXPECT_EQ(framework().delegate(), *second->delegate());
  EXPECT_EQ(framework().ask_feed_url(), "https://feed.test/second.xml");
}

TEST_F(SparkleUpdaterTest, FailuresToReachTheFramework) {
  (void)started("https://feed.test/before.xml");

  // Framework not linked: nothing changes, not even the feed URL.
  hooks().set_linked(false);
  SparkleUpdater unlinked;
  EXPECT_EQ(unlinked.start("https://feed.test/unlinked.xml", "k"),
            std::unexpected(PlatformUpdaterError::StartFailed("SUUpdater class not found — is Sparkle.framework linked?")));
  EXPECT_TRUE(hooks().messages().empty());
  EXPECT_EQ(framework().ask_feed_url(), "https://feed.test/before.xml");
  // After a failed start, updater() and delegate() both stay empty.
  EXPECT_FALSE(unlinked.updater().has_value());
  EXPECT_FALSE(unlinked.delegate().has_value());
  // Linked again so the next part reaches the class.
  hooks().set_linked(true);

  // No shared updater: the feed URL is already replaced, nothing else sent.
  hooks().set_shared_updater_nil(true);
  SparkleUpdater nil_shared;
  const auto result = nil_shared.start("https://feed.test/nil.xml", "k");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(to_string(result.error()), "native updater failed to start: SUUpdater sharedUpdater returned nil");
  // Only sharedUpdater was sent: start stops at the nil answer, before alloc, setDelegate: and the
  // rest.
  EXPECT_THAT(hooks().messages(), ElementsAre("sharedUpdater"));
  EXPECT_EQ(framework().ask_feed_url(), "https://feed.test/nil.xml");
  EXPECT_FALSE(nil_shared.updater().has_value());
  EXPECT_FALSE(log_.contains("Sparkle updater started"));
  // Every start logs the debug line first, so each failed start logged one; started() had already
  // cleared the line from the earlier start.
  EXPECT_EQ(log_.with_message("Starting Sparkle updater (SUPublicEDKey must match in Info.plist)").size(), 2u);
}

TEST_F(SparkleUpdaterTest, DelegateEventsAreLogged) {
  auto updater = started();
  auto& fw = framework();
  struct Case {
    std::function<void()> fire;
    std::string event;
  };
  // Each case fires one callback with an item or error whose string is a version, nil, a string
  // with no UTF-8 form, or invalid UTF-8. nil and a text-less string both log an empty suffix, and
  // the lone 0xFF byte comes out as the UTF-8 for U+FFFD.
  const Case cases[] = {
      {[&] { fw.did_find_valid_update(fw.make_item(runtime().make_string("2.1.0"))); }, "did-find-valid-update:2.1.0"},
      {[&] { fw.did_find_valid_update(fw.make_item(nullptr)); }, "did-find-valid-update:"},
      {[&] { fw.did_find_valid_update(fw.make_item(runtime().make_string(std::nullopt))); }, "did-find-valid-update:"},
      {[&] { fw.did_not_find_update(); }, "did-not-find-update"},
      {[&] { fw.did_abort(fw.make_error(runtime().make_string("The network is down"))); }, "did-abort:The network is down"},
      {[&] { fw.did_abort(fw.make_error(nullptr)); }, "did-abort:"},
      {[&] { fw.did_abort(fw.make_error(runtime().make_string("bad \xff byte"))); }, "did-abort:bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    log_.clear();
    c.fire();
    const auto events = log_.events();
    ASSERT_EQ(events.size(), 1u) << c.event;
    EXPECT_EQ(events[0].level, logging::Level::Info);
    EXPECT_EQ(events[0].target, kDriverLogTarget);
    EXPECT_EQ(events[0].message, "Sparkle updater delegate event");
    EXPECT_EQ(events[0].field("event"), c.event);
  }
  // The callbacks log, but they send no messages to the framework.
  EXPECT_TRUE(hooks().messages().empty());
}

// Records whether the installing flag was already set when each event arrived.
class FlagAtWrite final : public logging::EventSink {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  // The sink is called as each event is written, so it reads the flag at the moment of logging
  // rather than afterwards.
  void write(const logging::Event& e) override {
    if (e.message == "Sparkle updater delegate event") seen.push_back(INSTALLING_UPDATE.load());
  }
  std::vector<bool> seen;
};

TEST_F(SparkleUpdaterTest, InstallingFlagIsSetBeforeTheEventIsLogged) {
  // In a child: the flag never goes back to false in a process.
  const std::string out = pellux_testing::in_child(
      [] {
        SparkleUpdater updater;
        if (!updater.start("https://feed.test/x.xml", "k")) return std::string("start failed");
        std::string result = INSTALLING_UPDATE.load() ? "1" : "0";
        FlagAtWrite sink;
        logging::SinkOverride route(&sink);
        framework().did_not_find_update();
        framework().will_install_update(framework().make_item(runtime().make_string("3.0.0")));
        framework().did_not_find_update();
        for (bool b : sink.seen) result += b ? "1" : "0";
        return result + (INSTALLING_UPDATE.load() ? "1" : "0");
      },
      /*drop=*/false);
  // "00111" means: false after start, false at the first did-not-find event, true at the install
  // event (set before logging), true at the later event, and true at the end.
  EXPECT_EQ(out, "00111");
}

TEST_F(SparkleUpdaterTest, FeedUrlAnswers) {
  // With no feed URL yet (as before any start) the answer is nil; in a child,
  // since nothing in a process empties it.
  const std::string fresh = pellux_testing::in_child(
      [] {
        SparkleUpdater updater;
        // start fills FEED_URL, and resetting it here recreates a process before any start.
        if (!updater.start("x", "k")) return std::string("start failed");
        {
          std::lock_guard lock(FEED_URL.mu);
          FEED_URL.value.reset();
        }
        auto answer = framework().ask_feed_url();
        return answer ? "text:" + *answer : std::string("nil");
      },
      false);
  EXPECT_EQ(fresh, "nil");

  (void)started(std::string_view("https://feed.test/a\0b.xml", 24));
  EXPECT_EQ(framework().ask_feed_url(), "");
  (void)started("https://feed.test/ok.xml");
  EXPECT_EQ(framework().ask_feed_url(), "https://feed.test/ok.xml");
}

TEST_F(SparkleUpdaterTest, BackgroundCheckOfAFileFeed) {
  pellux_testing::ScratchDir dir("pellux-feed");
  {
    // One feed has a single item at version 7.1.0 and the other has no items; missing.xml is never
    // written.
    std::ofstream(dir / "update.xml") << "<rss><item><enclosure sparkle:version=\"7.1.0\" url=\"x\"/></item></rss>";
    std::ofstream(dir / "none.xml") << "<rss></rss>";
  }
  struct Case {
    std::string feed;
    std::vector<std::string> events;
    bool installing;
  };
  const Case cases[] = {
      {"file://" + (dir / "update.xml"), {"did-find-valid-update:7.1.0", "will-install-update"}, true},
      {"file://" + (dir / "none.xml"), {"did-not-find-update"}, false},
      {"file://" + (dir / "missing.xml"), {"did-abort:The update feed could not be read."}, false},
  };
  for (const auto& c : cases) {
    // In a child: the installing flag stays set in a process.
    const std::string out = pellux_testing::in_child(
        [&c] {
          pellux_testing::LogCapture log;
          SparkleUpdater updater;
          if (!updater.start(c.feed, "k")) return std::string("start failed");
          // What came by then is compared below, whether or not it is all.
          std::vector<pellux_testing::CapturedEvent> events;
          // Polls the captured log until the number of delegate events equals the expected count.
          pellux_testing::eventually([&] {
            events = log.with_message("Sparkle updater delegate event");
            return events.size() == c.events.size();
          });
          std::string shown;
          for (const auto& e : events) shown += e.field("event") + ";";
          // The output joins the event suffixes with ';' and ends with the flag, giving for
          // example "did-not-find-update;idle" for the empty feed.
          return shown + (INSTALLING_UPDATE.load() ? "installing" : "idle");
        },
        false);
    std::string expected;
    for (const auto& e : c.events) expected += e + ";";
    // For the update feed, the install event also sets the flag, so the output ends in
    // "installing".
    EXPECT_EQ(out, expected + (c.installing ? "installing" : "idle")) << c.feed;
  }
}

TEST(SparkleUpdaterDeathTest, DelegateClassNameAlreadyTakenEndsTheProcess) {
  // In the threadsafe style the death statement runs in a freshly executed test binary, so the
  // delegate class is not yet registered there and its name can be taken first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The class allocated here is left unregistered, yet allocate_class_pair still rejects the name
  // because it checks the whole table, so the delegate class allocation inside start fails and
  // panics.
  EXPECT_DEATH(
      {
        runtime().allocate_class_pair(runtime().get_class("NSObject"), "PelluxUpdaterDelegate", 0);
        SparkleUpdater updater;
        (void)updater.start("https://feed.test/x.xml", "k");
      },
      "failed to allocate PelluxUpdaterDelegate class");
}

}  // namespace
}  // namespace zorv_pellux_client_updater::platform
