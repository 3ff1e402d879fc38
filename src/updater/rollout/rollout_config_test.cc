/*
 * Tests parse_rollout_config and is_valid_version. ReadableDocuments expects each body to parse
 * into a RolloutConfig, with absent fields left as empty strings and 0. UnreadableDocuments
 * expects each body to fail with a description that contains a given fragment and never contains
 * "[json.exception". VersionTest lists accepted and refused version strings.
 */
#include "updater/rollout/rollout_config.h"

#include <string>

#include <gtest/gtest.h>

namespace zorv_pellux_client_updater::rollout {
namespace {

// Surrounding whitespace is allowed, and keys under other names are ignored, even nested ones or
// floats. Keys match case-sensitively. The whole i32 range reads, -0 gives 0, and a short array
// leaves its missing positions at their defaults.
TEST(RolloutConfigTest, ReadableDocuments) {
  struct Case {
    std::string body;
    // Brace order: activeVersion, stableVersion, rolloutPercentage.
    RolloutConfig config;
  };
  const Case cases[] = {
      {R"({"activeVersion":"1.2.3","stableVersion":"1.2.2","rolloutPercentage":50})", {"1.2.3", "1.2.2", 50}},
      {" \n\t{\"activeVersion\":\"1.2.3\"}\r\n ", {"1.2.3", "", 0}},
      {R"({})", {"", "", 0}},
      {R"({"rolloutPercentage":-2147483648,"x":{"activeVersion":[1,{"y":null}]},"z":1.5})", {"", "", INT32_MIN}},
      {R"({"rolloutPercentage":2147483647,"activeVersion":"é"})", {"é", "", INT32_MAX}},
      {R"({"ActiveVersion":"9.9.9","activeversion":"9.9.9"})", {"", "", 0}},
      {R"(["1.2.3","1.0.0",7])", {"1.2.3", "1.0.0", 7}},
      {R"(["1.2.3"])", {"1.2.3", "", 0}},
      {R"([])", {"", "", 0}},
      {R"({"rolloutPercentage":-0})", {"", "", 0}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rollout_config(c.body);
    // ASSERT stops at the first body that fails and prints the parser's description.
    ASSERT_TRUE(parsed.has_value()) << c.body << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.config) << c.body;
  }
}

// Anything after the document is refused, NUL bytes included. Duplicate keys are refused even for
// unknown names, and null is not taken as absent. The percentage must be an integer literal within
// i32: 50.0, 5e1 and values one past either end fail. Arrays longer than three are refused, the
// top level must be an object or an array, and a leading UTF-8 byte order mark is not skipped.
TEST(RolloutConfigTest, UnreadableDocuments) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::string error_part;  // a part of the description
  };
  const Case cases[] = {
      {"", "unexpected end of input"},
      {"   ", "unexpected end of input"},
      {R"({"activeVersion":"1.2.3"} x)", "end of input"},
      {R"({"activeVersion":"1.2.3"}{})", "end of input"},
      {R"({"activeVersion":"1.2.3","rolloutPercentage":100})" "\0garbage"s,
       "column 50: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      {"{\"activeVersion\":\"1.2.3\"}\n \0"s, "line 2, column 2:"},
      {"{\"activeVersion\":\"1.\0\"}"s, "control character U+0000"},
      {"{\"activeVersion\":\0\"1.2.3\"}"s, "unexpected end of input"},
      {R"({"activeVersion":"1.2.3","activeVersion":"1.2.4"})", "duplicate field `activeVersion`"},
      {R"({"other":1,"other":2})", "duplicate field `other`"},
      {R"({"activeVersion":null})", "invalid type: null, expected a string"},
      {R"({"stableVersion":null})", "invalid type: null, expected a string"},
      {R"({"activeVersion":123})", "invalid type: integer `123`, expected a string"},
      {R"({"activeVersion":["1.2.3"]})", "invalid type: sequence, expected a string"},
      {R"({"rolloutPercentage":50.0})", "invalid type: floating point `50.0`, expected i32"},
      {R"({"rolloutPercentage":5e1})", "invalid type: floating point `5e1`, expected i32"},
      {R"({"rolloutPercentage":"50"})", "invalid type: string \"50\", expected i32"},
      {R"({"rolloutPercentage":true})", "invalid type: boolean `true`, expected i32"},
      {R"({"rolloutPercentage":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"rolloutPercentage":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"rolloutPercentage":18446744073709551615})", "invalid value: integer `18446744073709551615`"},
      {R"({"rolloutPercentage":{}})", "invalid type: map, expected i32"},
      {R"(["1.2.3","1.2.2",50,1])", "invalid length 4, expected struct RolloutConfig with 3 elements"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"("1.2.3")", "expected struct RolloutConfig"},
      {"42", "expected struct RolloutConfig"},
      {"null", "expected struct RolloutConfig"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {R"({"activeVersion":"1.2.3")", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rollout_config(c.body);
    ASSERT_FALSE(parsed.has_value()) << c.body;
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.body << " gave: " << parsed.error();
    // The description must be the reader's own text, with no library exception prefix in it.
    EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
  }
}

// Accepted versions have three or four dot-separated runs of ASCII digits. Leading zeros and
// numbers too large for 64 bits pass. Signs, letters, white space, empty parts, other separators
// and non-ASCII digits fail.
TEST(VersionTest, ValidAndInvalid) {
  for (const char* v : {"1.2.3", "4.0.12.1", "01.002.3", "0.0.0", "99999999999999999999.1.2", "1.2.3.4"}) {
    EXPECT_TRUE(is_valid_version(v)) << v;
  }
  for (const char* v : {"", "1.2", "1.2.3.4.5", "1..3", "1.2.3.", ".1.2.3", "v1.2.3", "1.2.3-beta", " 1.2.3",
                        "1.2.3 ", "+1.2.3", "1.2.-3", "1.2.a", "١.٢.٣", "1,2,3", "."}) {
    EXPECT_FALSE(is_valid_version(v)) << v;
  }
}

}  // namespace
}  // namespace zorv_pellux_client_updater::rollout
