/*
 * Tests settings_from_env_value over a table of PELLUX_LOG values, and Filter::parse with enabled
 * over a table of filter texts, levels and targets. It then checks how the library caps combine
 * with user directives, and how unparsable items are reported either into a vector or on standard
 * error.
 */
#include "common/logging/filter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv_pellux_common::logging {
namespace {

// The suffix that settings_from_env_value appends after a non-empty user filter, in the order of
// kCappedLibraryTargets. Cases left with nothing but "stdout" get a plain "info" without it.
const std::string kCaps =
    ",grpc=info,protobuf=info,curl=info,openssl=info,asio=info,sqlite=info,re2=info,napi=info";

TEST(LogSettingsTest, FromThePelluxLogValue) {
  struct Case {
    std::optional<std::string> value;
    std::string filter_text;
    bool to_stdout;
    bool verbose;
  };
  const Case cases[] = {
      {std::nullopt, "info", false, false},
      {"", "info", false, false},
      {"debug\xFF", "info", false, false},  // not UTF-8: as if unset
      {"STDOUT", "info", true, false},
      {"stdout,", "info", true, false},
      {"info,stdout", "info,stdout" + kCaps, false, false},
      {" Stdout ,\tdebug\u00A0", "debug" + kCaps, true, true},
      {"warn,debugger=info", "warn,debugger=info" + kCaps, false, true},
      {"zorv_pellux_common=TRACE", "zorv_pellux_common=TRACE" + kCaps, false, true},
      {"warn, ,error", "warn,,error" + kCaps, false, false},
  };
  for (const auto& c : cases) {
    const LogSettings s =
        settings_from_env_value(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
    const std::string label = c.value.value_or("<unset>");
    EXPECT_EQ(s.filter_text, c.filter_text) << label;
    EXPECT_EQ(s.to_stdout, c.to_stdout) << label;
    EXPECT_EQ(s.verbose, c.verbose) << label;
  }
}

TEST(FilterTest, DecidesByTheLongestMatchingDirective) {
  struct Case {
    std::string filter;
    Level level;
    std::string target;
    bool written;
  };
  // In the metrics rows, a Warn event under "zorv_pellux_common::metrics::recorder" is rejected.
  // Its longest prefix allows only error, although both "warn" and "zorv_pellux_common=debug"
  // would have let it through.
  const Case cases[] = {
      {"info", Level::Info, "zorv_pellux_common::logging", true},
      {"info", Level::Debug, "zorv_pellux_common::logging", false},
      {"WARN", Level::Warn, "x", true},
      {"WARN", Level::Info, "x", false},
      {"off", Level::Error, "x", false},
      // A directive only for our targets leaves every other target unwritten.
      {"zorv_pellux_common=debug", Level::Debug, "zorv_pellux_common::path_security", true},
      {"zorv_pellux_common=debug", Level::Error, "zorv_pellux_client_daemon_sdk::client", false},
      // The longest prefix decides, whatever the order of the directives.
      {"zorv_pellux_common::metrics=error,warn,zorv_pellux_common=debug", Level::Warn,
       "zorv_pellux_common::metrics::recorder", false},
      {"zorv_pellux_common::metrics=error,warn,zorv_pellux_common=debug", Level::Debug,
       "zorv_pellux_common::logging", true},
      {"zorv_pellux_common::metrics=error,warn,zorv_pellux_common=debug", Level::Warn, "other", true},
      {"zorv_pellux_common::metrics=error,warn,zorv_pellux_common=debug", Level::Info, "other", false},
      // A later directive for the same target replaces the earlier one.
      {"debug,info", Level::Debug, "x", false},
      {"a=trace,a=warn", Level::Info, "a", false},
      {"a=warn,a=trace", Level::Trace, "a", true},
      // A bare target allows every level of it.
      {"info,stdout", Level::Trace, "stdout", true},
      {"info,stdout", Level::Debug, "other", false},
      // Empty items are ignored.
      {",,warn,", Level::Warn, "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.filter).enabled(c.level, c.target), c.written)
        << c.filter << " " << level_name(c.level) << " " << c.target;
  }
}

TEST(FilterTest, LibraryCapsOverrideTheUsersDirectiveForTheSameTarget) {
  // The filter text becomes "debug,grpc=trace,curl_extra=trace" followed by the caps. The later
  // grpc=info replaces grpc=trace, while the 10-byte "curl_extra" outranks the 4-byte "curl" cap.
  const Filter f = Filter::parse(settings_from_env_value("debug,grpc=trace,curl_extra=trace").filter_text);
  EXPECT_FALSE(f.enabled(Level::Trace, "grpc"));
  EXPECT_FALSE(f.enabled(Level::Debug, "grpc::chttp2"));
  EXPECT_TRUE(f.enabled(Level::Info, "grpc"));
  EXPECT_TRUE(f.enabled(Level::Trace, "curl_extra"));  // a longer target than the cap
  EXPECT_TRUE(f.enabled(Level::Debug, "zorv_pellux_common::logging"));
}

TEST(FilterTest, UnparsableDirectivesAreSkippedAndTheRestStays) {
  std::vector<std::string> rejected;
  // Rejected items keep their input order. "warn" and "d=info" still apply, so target "a" falls to
  // the default warn.
  const Filter f = Filter::parse("warn,a=loud,=debug,b[span]=debug,c=,d=info", &rejected);
  EXPECT_EQ(rejected, (std::vector<std::string>{"a=loud", "=debug", "b[span]=debug", "c="}));
  EXPECT_TRUE(f.enabled(Level::Warn, "a"));
  EXPECT_FALSE(f.enabled(Level::Info, "a"));
  EXPECT_TRUE(f.enabled(Level::Info, "d"));
}

TEST(FilterTest, UnparsableDirectiveIsNoticedOnStandardError) {
  // With no vector given, each rejected item prints one notice line; the valid "info" prints
  // nothing.
  testing::internal::CaptureStderr();
  (void)Filter::parse("info,x=loud");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: ignoring invalid log filter directive 'x=loud'\n");
}

}  // namespace
}  // namespace zorv_pellux_common::logging
