/*
 * Feeds hand-built wire bytes to decode_collect_posture_request. It checks that providers are read
 * in packed, unpacked and mixed forms with other fields skipped, and that each kind of malformed
 * input yields its exact status text.
 */
#include "agent/server/request_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovra_vpn_client_agent::server {
namespace {

// Builds raw bytes from ints so that inputs can hold byte values above 0x7F.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(DecodeCollectPostureRequest, ReadsProvidersInEveryForm) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::int32_t> providers;
  };
  // Key 0x08 is field 1 as a varint and 0x0A is field 1 length-delimited. 0x10, 0x19, 0x22 and
  // 0x2D are fields 2 to 5 with wire types 0, 1, 2 and 5, and 0x1B and 0x1C open and close a group
  // on field 3.
  const Case cases[] = {
      {"empty message", "", {}},
      {"packed", bytes({0x0A, 0x01, 0x01}), {1}},
      {"unpacked", bytes({0x08, 0x01}), {1}},
      {"packed and unpacked mixed, in input order", bytes({0x08, 0x03, 0x0A, 0x02, 0x01, 0x02, 0x08, 0x01}), {3, 1, 2, 1}},
      {"value outside the enumeration kept", bytes({0x08, 0x07}), {7}},
      {"negative value (ten-byte varint)", bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), {-1}},
      {"low 32 bits of a wide value", bytes({0x08, 0x81, 0x80, 0x80, 0x80, 0x10}), {1}},
      {"unknown fields of each wire type skipped",
       bytes({0x10, 0x05, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 0x22, 0x02, 0x08, 0x09, 0x2D, 1, 2, 3, 4, 0x08, 0x02}), {2}},
      {"group skipped with what it holds", bytes({0x1B, 0x08, 0x05, 0x1C, 0x08, 0x03}), {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_collect_posture_request(c.input);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.providers);
  }
}

TEST(DecodeCollectPostureRequest, DescribesMalformedMessages) {
  std::string deep;
  // 101 start groups on field 3 nest one level past the limit of 100.
  for (int i = 0; i < 101; ++i) deep.push_back(0x1B);
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  };
  // Each expected text leaves out the common prefix, which the loop below adds before comparing.
  const Case cases[] = {
      {"key above 32 bits", bytes({0x80, 0x80, 0x80, 0x80, 0x10}), "invalid key value: 4294967296"},
      {"wire type 6", bytes({0x0E}), "invalid wire type value: 6"},
      {"field number 0", bytes({0x00, 0x01}), "invalid tag value: 0"},
      {"truncated key", bytes({0x80}), "invalid varint"},
      {"packed run longer than the input", bytes({0x0A, 0x05, 0x01}), "CollectPostureRequest.providers: buffer underflow"},
      {"packed run overshooting its length", bytes({0x0A, 0x01, 0x81, 0x01}),
       "CollectPostureRequest.providers: delimited length exceeded"},
      {"providers with a fixed-width wire type", bytes({0x0D, 1, 2, 3, 4}),
       "CollectPostureRequest.providers: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"truncated provider value", bytes({0x08, 0x80}), "CollectPostureRequest.providers: invalid varint"},
      {"unknown field running past the end", bytes({0x12, 0x04, 0x01}), "buffer underflow"},
      {"end group without a start", bytes({0x14}), "unexpected end group tag"},
      {"providers as an end group", bytes({0x0C}), "CollectPostureRequest.providers: invalid wire type: EndGroup (expected Varint)"},
      {"end group of another field", bytes({0x1B, 0x24}), "unexpected end group tag"},
      {"groups nested beyond 100", deep, "recursion limit reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_collect_posture_request(c.input);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "failed to decode Protobuf message: " + c.error);
  }
}

}  // namespace
}  // namespace ovra_vpn_client_agent::server
