// The native messages of the Jamf and JumpCloud hosts, read from buffers.
#include <string>

#include <gtest/gtest.h>

#include "agent/provider/host_io.h"
#include "agent/provider/jamf_messages.h"
#include "agent/provider/jumpcloud_messages.h"
#include "agent/provider/test_hosts.h"

namespace ovra_vpn_client_agent::provider {
namespace {

using test_hosts::le32;

// Each request is a four-byte little-endian length followed by JSON with no spaces. The Jamf body
// {"message":"fetch-token"} is 25 bytes, so its prefix is 0x19 and the whole frame is 4 + 25 = 29
// bytes.
TEST(NativeMessagesTest, RequestFramesAreLengthPrefixedCompactJson) {
  EXPECT_EQ(jamf::request_frame(), std::string("\x19\0\0\0", 4) + R"({"message":"fetch-token"})");
  EXPECT_EQ(jamf::request_frame().size(), 29u);
  const std::string json = R"({"cmd":"access","pkce":"OvraVpnClient","aud":"OvraVpnClient"})";
  EXPECT_EQ(jumpcloud::request_frame(), le32(static_cast<std::uint32_t>(json.size())) + json);
  // The bytes 01 02 03 84 decode to 0x84030201: the first byte is the lowest, and a last byte with
  // its top bit set still yields an unsigned value, not a negative one.
  EXPECT_EQ(decode_length_prefix(std::span<const char, 4>("\x01\x02\x03\x84", 4)), 0x84030201u);
}

// The declared length decides what is read. Anything up to kMaxReplyBytes (1048576 here) is
// accepted. A length of 1048577, or the largest 32-bit value, is refused from the prefix alone,
// with no body present. Zero is refused as empty. Bytes after the declared body are left unread,
// so a length of 2 followed by "ab" and garbage yields "ab".
TEST(NativeMessagesTest, JumpCloudReplyFrames) {
  const std::string body = R"({"result":"success"})";
  // A body of exactly kMaxReplyBytes must pass, which makes the limit inclusive.
  const std::string max_body(jumpcloud::kMaxReplyBytes, 'a');
  const struct {
    std::string name;
    std::string bytes;
    std::string text;  // empty: failure
    Details details;
  } cases[] = {
      {"whole", le32(static_cast<std::uint32_t>(body.size())) + body, body, {}},
      {"trailing bytes not read", le32(2) + "ab" + "garbage", "ab", {}},
      {"exactly the limit", le32(jumpcloud::kMaxReplyBytes) + max_body, max_body, {}},
      {"one over the limit", le32(jumpcloud::kMaxReplyBytes + 1),
       "",
       {{"reason", "response_too_large"}, {"declared_bytes", "1048577"}, {"max_bytes", "1048576"}}},
      {"largest prefix", le32(0xffffffffu), "",
       {{"reason", "response_too_large"}, {"declared_bytes", "4294967295"}, {"max_bytes", "1048576"}}},
      {"declared zero", le32(0), "", {{"reason", "empty_response"}}},
      {"prefix cut short", "\x05\x00", "", {{"reason", "read_length_prefix_failed"}, {"io_error_kind", "UnexpectedEof"}}},
      {"body cut short", le32(10) + "abc", "", {{"reason", "read_body_failed"}, {"io_error_kind", "UnexpectedEof"}}},
      {"not UTF-8", le32(2) + "\xc3\x28", "", {{"reason", "invalid_utf8"}}},
  };
  for (const auto& c : cases) {
    // The cut-short cases end the buffer early, which the reader reports as UnexpectedEof. The
    // bytes "\xc3\x28" are a UTF-8 lead byte followed by a byte that cannot continue it.
    const auto r = jumpcloud::decode_reply_frame(c.bytes);
    if (c.text.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().details, c.details) << c.name;
      // Failures that judge what the host sent (too large, empty, invalid UTF-8) are an invalid
      // response. Running out of bytes while reading the prefix or the body counts as the provider
      // being unavailable.
      const auto want = c.details.at("reason") == "response_too_large" || c.details.at("reason") == "empty_response" ||
                                c.details.at("reason") == "invalid_utf8"
                            ? agent::ProviderInvalidResponse
                            : agent::ProviderUnavailable;
      EXPECT_EQ(r.error().code, want) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.text) << c.name;
    }
  }
}

TEST(NativeMessagesTest, JumpCloudResponseReading) {
  const struct {
    std::string_view json;
    bool ok;
    std::string_view result;
    std::string_view session;
  } cases[] = {
      {R"({"result":"success","session":"eyJa"})", true, "success", "eyJa"},
      {R"( {"session":null,"result":"x"} )" "\t\r\n", true, "x", ""},
      {R"({"result":"ok"})", true, "ok", ""},
      {R"({"extra":{"result":1,"session":[1,{"a":2}]},"result":"success","other":[null,true,1.5e3],"session":"t"})",
       true, "success", "t"},
      {R"({"res\u0075lt":"escaped key"})", true, "escaped key", ""},
      {R"(["success","eyJb"])", true, "success", "eyJb"},
      {R"(["success",null])", true, "success", ""},
      // Members repeated, wrong types, missing, extra elements, trailing data.
      {R"({"result":"a","result":"b"})", false, "", ""},
      {R"({"result":"a","session":"x","session":"y"})", false, "", ""},
      {R"({"result":"a","session":null,"session":null})", false, "", ""},
      {R"({"result":1})", false, "", ""},
      {R"({"result":null})", false, "", ""},
      {R"({"result":"a","session":5})", false, "", ""},
      {R"({"result":"a","session":{}})", false, "", ""},
      {R"({"session":"eyJ"})", false, "", ""},
      {R"({})", false, "", ""},
      {R"(["success"])", false, "", ""},
      {R"(["success","t","x"])", false, "", ""},
      {R"([1,"t"])", false, "", ""},
      {R"("success")", false, "", ""},
      {R"({"result":"a"} x)", false, "", ""},
      {R"({"result":"a"}{})", false, "", ""},
      {R"({"result":"a"}/**/)", false, "", ""},
      {"{\"result\":\"a\"}\f", false, "", ""},
      {R"({"result":"a",})", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto r = jumpcloud::parse_response(c.json);
    // Each case is one whole parse. Any of these makes it fail: a repeated member (even two
    // nulls), a wrong type, a missing "result", a third array element, or anything but JSON white
    // space after the value (text, a second object, a comment, a form feed). Space, tab, CR and LF
    // around the value are allowed.
    ASSERT_EQ(r.has_value(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(r->result, c.result) << c.json;
      // A null or absent session reads as an empty string.
      EXPECT_EQ(r->session, c.session) << c.json;
    }
  }
}

// The result must equal "success" ignoring ASCII case only, with no trimming, so "success " and
// the long-s spelling fail. The session is trimmed, Unicode white space such as U+3000 included. A
// trimmed session that is not JWT-shaped, such as "opaque-secret", is refused and reported only by
// its trimmed length, 13.
TEST(NativeMessagesTest, JumpCloudTokenFromResponse) {
  const struct {
    std::string_view result;
    std::string_view session;
    std::string_view token;  // empty: failure
    Details details;
  } cases[] = {
      {"SUCCESS", "eyJtok.en\n", "eyJtok.en", {}},
      {"sUcCeSs", " eyJ ", "eyJ", {}},
      {"success ", "eyJx", "", {{"reason", "host_reported_failure"}, {"result", "success "}}},
      {"succes", "eyJx", "", {{"reason", "host_reported_failure"}, {"result", "succes"}}},
      // Non-ASCII look-alikes are not letters of "success" (U+017F, long s).
      {"\u017fuccess", "eyJx", "", {{"reason", "host_reported_failure"}, {"result", "\u017fuccess"}}},
      {"denied", "eyJx", "", {{"reason", "host_reported_failure"}, {"result", "denied"}}},
      {"success", "", "", {{"reason", "empty_session"}}},
      {"success", " \u3000\n", "", {{"reason", "empty_session"}}},
      {"success", "  opaque-secret ", "", {{"reason", "not_a_jwt"}, {"response", "<redacted:len=13>"}}},
  };
  // Every failure here carries ProviderInvalidResponse.
  for (const auto& c : cases) {
    test_hosts::expect_outcome(jumpcloud::token_from_response({std::string(c.result), std::string(c.session)}),
                               {std::string(c.token), agent::ProviderInvalidResponse, c.details}, std::string(c.result));
  }
}

// Jamf replies are raw bytes with no length prefix. A trailing CR LF is trimmed off the token, and
// white space alone counts as an empty response.
TEST(NativeMessagesTest, JamfReplies) {
  // "eyJ" followed by kMaxReplyBytes - 3 letters is exactly kMaxReplyBytes long, the largest reply
  // accepted. One more byte gives response_too_large with no declared size, since nothing was
  // declared.
  const std::string at_limit = "eyJ" + std::string(jamf::kMaxReplyBytes - 3, 'x');
  const struct {
    std::string name;
    std::string bytes;
    std::string token;  // empty: failure
    Details details;
  } cases[] = {
      {"token and line end", "eyJa.b.c\r\n", "eyJa.b.c", {}},
      {"exactly the limit", at_limit, at_limit, {}},
      {"one byte over", at_limit + "x", "", {{"reason", "response_too_large"}, {"max_bytes", "1048576"}}},
      {"nothing", "", "", {{"reason", "empty_response"}}},
      {"white space only", " \n\t", "", {{"reason", "empty_response"}}},
      {"not UTF-8", "eyJ\xff", "", {{"reason", "invalid_utf8"}}},
      // A multi-byte character split over two reads is still UTF-8.
      {"split character", std::string(1023, ' ') + "\u00e9eyJ", "", {{"reason", "not_a_jwt"}, {"response", "<redacted:len=5>"}}},
      {"not a token", "secret-value", "", {{"reason", "not_a_jwt"}, {"response", "<redacted:len=12>"}}},
  };
  // The split-character case places the two bytes of é at offsets 1023 and 1024. It must pass the
  // UTF-8 check and fail only as not_a_jwt. Its redacted length of 5 counts the bytes of the
  // trimmed "éeyJ": two for é and three for eyJ.
  for (const auto& c : cases) {
    test_hosts::expect_outcome(jamf::token_from_reply_bytes(c.bytes), {c.token, agent::ProviderInvalidResponse, c.details},
                               c.name);
  }
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
