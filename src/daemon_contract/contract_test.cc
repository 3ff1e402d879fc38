// Byte-level checks that pellux.proto declares what the daemon speaks:
// field numbers, presence and the skipping of the daemon-only fields.
#include <gtest/gtest.h>

#include "pellux.pb.h"

namespace {

std::string bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

TEST(ContractTest, RequestsEncodeAsTheDaemonExpects) {
  pellux::GetConnectionStatusRequest status;
  status.set_profile_name("a");
  EXPECT_EQ(status.SerializeAsString(), bytes({0x0a, 0x01, 0x61}));
  status.set_include_details(true);
  EXPECT_EQ(status.SerializeAsString(), bytes({0x0a, 0x01, 0x61, 0x10, 0x01}));

  pellux::ConnectRequest connect;
  connect.set_profile_name("a");
  EXPECT_EQ(connect.SerializeAsString(), bytes({0x0a, 0x01, 0x61}));
  connect.mutable_credentials()->set_username("u");
  EXPECT_EQ(connect.SerializeAsString(), bytes({0x0a, 0x01, 0x61, 0x12, 0x03, 0x0a, 0x01, 0x75}));
  connect.mutable_credentials()->set_mfa_code("");
  EXPECT_EQ(connect.SerializeAsString(),
            bytes({0x0a, 0x01, 0x61, 0x12, 0x05, 0x0a, 0x01, 0x75, 0x1a, 0x00}));

  pellux::ConnectRequest empty_credentials;
  empty_credentials.mutable_credentials();
  EXPECT_EQ(empty_credentials.SerializeAsString(), bytes({0x12, 0x00}));

  EXPECT_EQ(pellux::PollStateRequest().SerializeAsString(), "");
  EXPECT_EQ(pellux::DisconnectRequest().SerializeAsString(), "");
}

TEST(ContractTest, RepliesKeepRawEnumValuesAndPresence) {
  pellux::ConnectionStatus status;
  // state = 99, last_updated_at present and 0.
  ASSERT_TRUE(status.ParseFromString(bytes({0x10, 0x63, 0x18, 0x00})));
  EXPECT_EQ(status.state(), 99);
  EXPECT_TRUE(status.has_last_updated_at());
  EXPECT_FALSE(status.has_saml_url());

  // Two map entries with the same key keep the second value.
  ASSERT_TRUE(status.ParseFromString(bytes({0x32, 0x06, 0x0a, 0x01, 'k', 0x12, 0x01, '1',
                                            0x32, 0x06, 0x0a, 0x01, 'k', 0x12, 0x01, '2'})));
  EXPECT_EQ(status.error_details().at("k"), "2");

  // Fields 4 and 5 of the daemon's PollStateResponse are skipped, of any wire type.
  pellux::PollStateResponse poll;
  ASSERT_TRUE(poll.ParseFromString(bytes({0x20, 0x07, 0x2a, 0x02, 'x', 'y', 0x1a, 0x02, 0x18, 0x05})));
  EXPECT_EQ(poll.preferences().max_connections(), 5u);

  // A bool sent as 2 is true; a 64-bit max_connections keeps its low 32 bits.
  pellux::Preferences prefs;
  ASSERT_TRUE(prefs.ParseFromString(
      bytes({0x08, 0x02, 0x18, 0x81, 0x80, 0x80, 0x80, 0x10})));  // 0x1_0000_0001
  EXPECT_TRUE(prefs.enable_telemetry());
  EXPECT_EQ(prefs.max_connections(), 1u);

  // A string that is not UTF-8 fails to decode.
  pellux::Profile profile;
  EXPECT_FALSE(profile.ParseFromString(bytes({0x0a, 0x01, 0xff})));
}

}  // namespace
