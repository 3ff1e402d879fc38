/*
 * Tests decode_failure on hand-built byte strings. Inputs that must pass are also parsed with the
 * generated protobuf message. Inputs that must fail each break one rule and are compared against
 * the full failure text, field path included. from_hex builds the bytes, and repeat concatenates a
 * piece to build deep nesting.
 */
#include "daemon_sdk/reply_check.h"

#include <memory>
#include <optional>
#include <string>

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "pellux.pb.h"

namespace zorv_pellux_client_daemon_sdk::reply_check {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  // Reads two hex digits at a time; a trailing odd digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Each pair of digits is parsed as one base-16 byte.
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";

TEST(ReplyCheck, WellFormedRepliesPass) {
  pellux::PollStateResponse full;
  auto* connection = full.add_connections();
  connection->set_profile_name("work");
  // An enum value outside the declared ones still serializes as a plain varint, and it must pass
  // because the check never looks at enum ranges.
  connection->set_state(static_cast<pellux::ConnectionState>(99));
  connection->set_last_updated_at(0);
  connection->set_saml_url("https://idp.example/s");
  // A negative enum value serializes as a ten-byte varint, which exercises the rule about the
  // tenth byte.
  connection->set_error_code(static_cast<pellux::ErrorCode>(-1));
  (*connection->mutable_error_details())["path"] = "/tmp/ä";
  auto* warning = connection->add_warnings();
  warning->set_code(static_cast<pellux::ErrorCode>(0x1000000D));
  (*warning->mutable_details())["line"] = "{line}";
  connection->set_user("alice");
  connection->set_login_banner("");
  auto* profile = full.add_profiles();
  profile->set_profile_name("work");
  // A negative int64 also serializes in ten bytes.
  profile->set_imported_at(-5);
  profile->set_available(true);
  // The largest uint32 value.
  full.mutable_preferences()->set_max_connections(4294967295u);
  *full.add_profile_connections()->mutable_connection() = *connection;

  struct Case {
    const char* name;
    const google::protobuf::Descriptor* type;
    std::string bytes;
  };
  // Each case pairs a descriptor with bytes that must decode cleanly under that descriptor's
  // message type.
  const Case cases[] = {
      {"every kind of field", pellux::PollStateResponse::descriptor(), full.SerializeAsString()},
      {"empty body", pellux::GetConnectionStatusResponse::descriptor(), ""},
      {"unknown fields 4 and 5 of every wire type", pellux::PollStateResponse::descriptor(),
       from_hex("2001" "2a0161" "2b20012c" "210102030405060708" "2d01020304" "23" "24")},
      {"bool as varint 2, uint32 as a 64-bit varint", pellux::ListPreferencesResponse::descriptor(),
       from_hex("0a0d" "0802" "18ffffffffffffffffff01")},
      {"one map key twice", pellux::ListConnectionsResponse::descriptor(),
       from_hex("0a10" "32060a016b120176" "32060a016b120177")},
      {"100 nested groups", pellux::PollStateResponse::descriptor(), repeat("\x23", 100) + repeat("\x24", 100)},
      {"key and length in five bytes", pellux::GetOpenVpnConfigResponse::descriptor(),
       from_hex("8a80808000" "8180808000" "61")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // nullopt means the check found no broken rule.
    EXPECT_EQ(decode_failure(*c.type, c.bytes), std::nullopt);
    // What passes the check must decode: the client parses it next.
    std::unique_ptr<google::protobuf::Message> message(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(c.type)->New());
    // The check must refuse nothing that the protobuf parser accepts, because the client parses
    // these bytes next.
    EXPECT_TRUE(message->ParseFromString(c.bytes));
  }
}

TEST(ReplyCheck, BrokenRulesAreNamedWithTheirPath) {
  struct Case {
    const char* name;
    const google::protobuf::Descriptor* type;
    std::string bytes;
    std::string expected;  // after the common prefix
  };
  // Each input breaks exactly one rule. A failure in a top-level key or a top-level unknown field
  // has no path, since only known fields add names to it.
  const Case cases[] = {
      {"string that is not UTF-8, deep in a map", pellux::ListConnectionsResponse::descriptor(),
       // connections { warnings { details { key "k" value 0xff } } }
       from_hex("0a0b" "3a09" "1207" "0a016b" "1202ff61"),
       "Warning.details: ConnectionStatus.warnings: ListConnectionsResponse.connections: "
       "invalid string value: data is not UTF-8 encoded"},
      {"cut-off length", pellux::GetConnectionStatusResponse::descriptor(), from_hex("0aff"),
       "GetConnectionStatusResponse.status: invalid varint"},
      {"varint of eleven bytes", pellux::Preferences::descriptor(), from_hex("18" "ffffffffffffffffffff01"),
       "Preferences.max_connections: invalid varint"},
      {"tenth varint byte above 1", pellux::Preferences::descriptor(), from_hex("18" "ffffffffffffffffff02"),
       "Preferences.max_connections: invalid varint"},
      {"key above 32 bits", pellux::ConnectResponse::descriptor(), from_hex("8080808010"),
       "invalid key value: 4294967296"},
      // The protobuf parser refuses keys and lengths in more than five bytes.
      {"key in six bytes", pellux::ConnectResponse::descriptor(), from_hex("8a8080808000" "00"), "invalid varint"},
      {"length in six bytes", pellux::GetOpenVpnConfigResponse::descriptor(), from_hex("0a" "808080808000"),
       "GetOpenVpnConfigResponse.config: invalid varint"},
      {"unknown field's length in six bytes", pellux::GetOpenVpnConfigResponse::descriptor(),
       from_hex("12" "808080808000"), "invalid varint"},
      {"wire type 6", pellux::ConnectResponse::descriptor(), from_hex("0e"), "invalid wire type value: 6"},
      {"wire type 7", pellux::ConnectResponse::descriptor(), from_hex("0f"), "invalid wire type value: 7"},
      {"field number 0", pellux::ConnectResponse::descriptor(), from_hex("0201"), "invalid tag value: 0"},
      {"message sent as a varint", pellux::GetConnectionStatusResponse::descriptor(), from_hex("0801"),
       "GetConnectionStatusResponse.status: invalid wire type: Varint (expected LengthDelimited)"},
      {"state sent length-delimited", pellux::ListConnectionsResponse::descriptor(), from_hex("0a021200"),
       "ConnectionStatus.state: ListConnectionsResponse.connections: "
       "invalid wire type: LengthDelimited (expected Varint)"},
      {"repeated string element as a 32-bit value", pellux::CreateConnectionProfileResponse::descriptor(),
       from_hex("0d01020304"), "CreateConnectionProfileResponse.ignored_flags: "
                               "invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
      {"lone end of group", pellux::PollStateResponse::descriptor(), from_hex("24"), "unexpected end group tag"},
      {"group ended by another field's end", pellux::PollStateResponse::descriptor(), from_hex("232c"),
       "unexpected end group tag"},
      {"string longer than the reply", pellux::GetOpenVpnConfigResponse::descriptor(), from_hex("0a0561"),
       "GetOpenVpnConfigResponse.config: buffer underflow"},
      {"unknown field longer than the reply", pellux::GetOpenVpnConfigResponse::descriptor(), from_hex("120561"),
       "buffer underflow"},
      {"nested field past its message's end", pellux::ListConnectionsResponse::descriptor(),
       from_hex("0a02" "0a05" "6161616161"), "ListConnectionsResponse.connections: delimited length exceeded"},
      {"101 nested groups", pellux::PollStateResponse::descriptor(), repeat("\x23", 101) + repeat("\x24", 101),
       "recursion limit reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole string is compared, so the order of path pieces and their separators matters as
    // well as the rule text.
    EXPECT_EQ(decode_failure(*c.type, c.bytes), std::string(kPrefix) + c.expected);
  }
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk::reply_check
