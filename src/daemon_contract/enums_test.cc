/*
 * Table tests for the enumeration conversions. Each wire value either round-trips through its name
 * or fails with the decode error text, including the gaps in each numbering and values past either
 * end. A sweep over all listed error codes checks the client and application grouping and the
 * totals. A last test checks the debug rendering of a ConnectionStatus holding values not in the
 * enumerations.
 */
#include "daemon_contract/enums.h"

#include <gtest/gtest.h>

#include "daemon_contract/debug_render.h"

namespace zorv_pellux_client_daemon_contract {
namespace {

TEST(EnumsTest, ConnectionStateConversion) {
  struct Case {
    std::int32_t wire;
    std::string expected;  // name, or the error text
  } cases[] = {
      {0, "Disconnected"}, {1, "Connecting"}, {2, "Connected"}, {3, "Disconnecting"},
      {4, "invalid enumeration value"}, {5, "WaitingForIdentity"}, {6, "Reconnecting"},
      {7, "invalid enumeration value"}, {-1, "invalid enumeration value"},
  };
  for (const auto& c : cases) {
    auto s = connection_state_from_wire(c.wire);
    EXPECT_EQ(s ? to_string(*s) : to_string(s.error()), c.expected) << c.wire;
    if (s) {
      // Only for listed values: converting back must return the same wire number, so to_wire
      // undoes connection_state_from_wire.
      EXPECT_EQ(to_wire(*s), c.wire);
    }
  }
}

// The table covers the gap 0x1000000D and 0x1000000E between MissingRemoteLine and
// UnsupportedFlag, the values just past each group's end, a negative value and an unused high bit.
TEST(EnumsTest, ErrorCodeConversion) {
  struct Case {
    std::int32_t wire;
    std::string expected;
  } cases[] = {
      {0, "Unknown"},
      {0x10000000, "ClientError"},
      {0x1000000C, "MissingRemoteLine"},
      {0x1000000D, "invalid enumeration value"},
      {0x1000000E, "invalid enumeration value"},
      {0x1000000F, "UnsupportedFlag"},
      {0x1000004C, "PostureRejected"},
      {0x1000004D, "invalid enumeration value"},
      {0x40000000, "ApplicationFailure"},
      {0x40000005, "CreDisabled"},
      {0x40000006, "invalid enumeration value"},
      {-1, "invalid enumeration value"},
      {0x20000000, "invalid enumeration value"},
  };
  for (const auto& c : cases) {
    auto e = error_code_from_wire(c.wire);
    EXPECT_EQ(e ? to_string(*e) : to_string(e.error()), c.expected) << std::hex << c.wire;
  }
}

TEST(EnumsTest, ErrorCodeGroupsAndRanges) {
  int client = 0, application = 0, unknown = 0;
  // Every listed code must decode and have a name. The totals split 82 as 75 client codes, 6
  // application codes and Unknown alone at 0.
  for (ErrorCode code : all_error_codes()) {
    const std::int32_t v = to_wire(code);
    ASSERT_TRUE(error_code_from_wire(v).has_value());
    EXPECT_NE(name(code), "?");
    if (is_client_error(v)) {
      ++client;
      EXPECT_TRUE(v >= 0x10000000 && v <= 0x1000004C);
    } else if (is_application_error(v)) {
      ++application;
    } else {
      ++unknown;
      EXPECT_EQ(v, 0);
    }
  }
  EXPECT_EQ(all_error_codes().size(), 82u);
  EXPECT_EQ(client, 75);
  EXPECT_EQ(application, 6);
  EXPECT_EQ(unknown, 1);
  // IoError lacks the 0x10000000 bit and AuthFailed is below 0x40000000, so the two groups do not
  // overlap.
  EXPECT_FALSE(is_client_error(0x40000002));
  EXPECT_FALSE(is_application_error(0x1000001A));
}

TEST(EnumsTest, DebugRenderingOfRecords) {
  pellux::ConnectionStatus status;
  status.set_profile_name("work");
  // State 4 and warning code 0x1000000D are not in the enumerations, so they render as the plain
  // decimals 4 and 268435469.
  status.set_state(static_cast<pellux::ConnectionState>(4));
  status.set_error_code(pellux::Unknown);
  (*status.mutable_error_details())["b"] = "2";
  (*status.mutable_error_details())["a"] = "1";
  auto* warning = status.add_warnings();
  warning->set_code(static_cast<pellux::ErrorCode>(0x1000000D));
  EXPECT_EQ(pellux::debug_string(status),
            "ConnectionStatus { profile_name: \"work\", state: 4, last_updated_at: None, saml_url: None, "
            "error_code: Some(Unknown), error_details: {\"a\": \"1\", \"b\": \"2\"}, "
            "warnings: [Warning { code: 268435469, details: {} }], user: \"\", login_banner: None }");
  status.set_state(pellux::Connected);
  // Setting 0 still marks the field present, so it renders as Some(0), not None.
  status.set_last_updated_at(0);
  EXPECT_NE(pellux::debug_string(status).find("state: Connected, last_updated_at: Some(0)"), std::string::npos);
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_contract
