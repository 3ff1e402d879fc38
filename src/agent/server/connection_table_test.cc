/*
 * Checks that credentials survive the table's packing per descriptor, that unset or negative
 * numbers find nothing, and that gRPC peer text gives a descriptor only in the exact form
 * fd:<number>.
 */
#include "agent/server/connection_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ovra_vpn_client_agent::server {
namespace {

TEST(ConnectionTable, KeepsWhatTheCallerCheckDecidesOnPerDescriptor) {
  struct Case {
    std::string name;
    int fd;
    security::ConnectionInfo info;
  };
  // The unreadable case must come back as set but without credentials, unlike the never-set
  // descriptor 12; fd 5000 forces a second chunk.
  const Case cases[] = {
      {"root with its process", 7, {security::PeerCredentials{0, 0, 4321}}},
      {"another user", 8, {security::PeerCredentials{501, 20, 99999}}},
      {"the largest user id", 9, {security::PeerCredentials{4294967294u, 0, 1}}},
      {"no process id", 10, {security::PeerCredentials{0, 0, std::nullopt}}},
      {"credentials unreadable", 11, {std::nullopt}},
      {"beyond the first block", 5000, {security::PeerCredentials{0, 0, 4194304}}},
  };
  ConnectionTable table;
  for (const auto& c : cases) ASSERT_TRUE(table.set(c.fd, c.info)) << c.name;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = table.find(c.fd);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->credentials.has_value(), c.info.credentials.has_value());
    if (!c.info.credentials) continue;
    EXPECT_EQ(found->credentials->uid, c.info.credentials->uid);
    EXPECT_EQ(found->credentials->pid, c.info.credentials->pid);
  }
  // A number never handed over, or one out of range, has no connection.
  EXPECT_FALSE(table.find(12).has_value());
  EXPECT_FALSE(table.find(-1).has_value());
  // set() refuses a negative number rather than storing it.
  EXPECT_FALSE(table.set(-1, {}));

  // A reused number belongs to the newer connection.
  ASSERT_TRUE(table.set(8, {security::PeerCredentials{0, 0, 77}}));
  // Setting a reused number replaces the whole word, so the old uid 501 is gone.
  EXPECT_EQ(table.find(8)->credentials->uid, 0u);
  EXPECT_EQ(table.find(8)->credentials->pid, 77);
}

TEST(ConnectionTable, ReadsTheDescriptorFromGrpcsPeerText) {
  EXPECT_EQ(ConnectionTable::descriptor_of_peer("fd:12"), 12);
  EXPECT_EQ(ConnectionTable::descriptor_of_peer("fd:0"), 0);
  // Missing digits, trailing characters and other address schemes all yield nothing.
  for (const char* peer : {"", "fd:", "fd:12x", "unix:/tmp/s", "ipv4:1.2.3.4:5", "fd:-"}) {
    EXPECT_FALSE(ConnectionTable::descriptor_of_peer(peer).has_value()) << peer;
  }
}

}  // namespace
}  // namespace ovra_vpn_client_agent::server
