/*
 * Checks that the wiping guard zeroes a request's password and MFA code over their whole storage.
 * It covers a short and a long secret, checks that the username and the presence of the MFA field
 * are left alone, and checks that a request without credentials gains none.
 */
#include "daemon_sdk/client_log_fields.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace zorv_pellux_client_daemon_sdk {
namespace {

bool all_zero(const std::string& text) {
  // data() spans capacity() bytes of storage (plus the terminator).
  return std::all_of(text.data(), text.data() + text.capacity(), [](char c) { return c == 0; });
}

TEST(WipeCredentialsOnExit, SecretsOfTheRequestAreZeroedWhateverTheirLength) {
  // A 4-byte and a 300-byte secret are used so that both inline and heap storage of the string are
  // covered.
  for (const std::string& secret : {std::string("pin7"), std::string(300, 'p')}) {
    pellux::ConnectRequest request;
    request.set_profile_name("work");
    request.mutable_credentials()->set_username("alice");
    request.mutable_credentials()->set_password(secret);
    request.mutable_credentials()->set_mfa_code(secret);
    { WipeCredentialsOnExit wipe(request); }
    EXPECT_TRUE(request.credentials().password().empty());
    EXPECT_TRUE(all_zero(request.credentials().password()));
    EXPECT_TRUE(all_zero(request.credentials().mfa_code()));
    // Only the content is wiped, so the field still counts as set.
    EXPECT_TRUE(request.credentials().has_mfa_code());
    EXPECT_EQ(request.credentials().username(), "alice");  // not a secret
  }
  pellux::ConnectRequest without;
  { WipeCredentialsOnExit wipe(without); }
  EXPECT_FALSE(without.has_credentials());
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk
