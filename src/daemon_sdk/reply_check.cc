/*
 * Checks serialized protobuf bytes against a message descriptor without building the message, so a
 * daemon reply can be refused with a named reason before it is parsed. decode_failure creates one
 * Checker over the bytes and starts it at the top-level type. The Checker walks fields with a
 * single shared cursor, enters nested messages through their length prefixes, and skips unknown
 * fields and groups. The first broken rule stores its description and returns false all the way
 * up. On the way out, each enclosing known field appends its message and field name, so the path
 * reads innermost first.
 */
#include "daemon_sdk/reply_check.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/base/text.h"

namespace zorv_pellux_client_daemon_sdk::reply_check {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// These are the protobuf wire type numbers 0 to 5, which also index kWireTypeNames.
enum WireType : int { kVarint = 0, kSixtyFourBit = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4, kThirtyTwoBit = 5 };

constexpr std::string_view kWireTypeNames[] = {"Varint",   "SixtyFourBit", "LengthDelimited",
                                               "StartGroup", "EndGroup",   "ThirtyTwoBit"};

// Levels of messages and groups below the reply itself.
constexpr int kRecursionLimit = 100;

// Gives the wire type that an unpacked value of this field's type must arrive with; bool, enum and
// all remaining integer types fall to varint.
int wire_type_of(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return kLengthDelimited;
    case FieldDescriptor::TYPE_GROUP:
      return kStartGroup;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return kSixtyFourBit;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return kThirtyTwoBit;
    default:
      return kVarint;
  }
}

// Walks the bytes once; the first broken rule stops it and is kept, with the
// message and field names recorded on the way back out.
class Checker {
 public:
  explicit Checker(std::string_view bytes) : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // The top level may read to the very end of the input, and it names its fields in the path.
  bool message(const Descriptor& type) { return fields(type, end_, kRecursionLimit, /*name_fields=*/true); }

  std::string failure_text() const {
    std::string text = "failed to decode Protobuf message: ";
    // path_ is innermost first, so the text reads like "Preferences.max_connections: invalid
    // varint".
    for (const auto& [message, field] : path_) text.append(message).append(".").append(field).append(": ");
    return text.append(description_);
  }

 private:
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }

  // Always returns false, so callers can write return fail(...). Every false unwinds at once,
  // which leaves the first description in place.
  bool fail(std::string description) {
    description_ = std::move(description);
    return false;
  }

  // At most ten bytes; the tenth may only carry the top bit of 64.
  bool varint(std::uint64_t& value) { return varint_of_at_most(10, value); }

  // Keys and length prefixes are 32-bit varints: the protobuf parser refuses
  // them in more than five bytes, even when the value is small.
  bool varint32(std::uint64_t& value) { return varint_of_at_most(5, value); }

  bool varint_of_at_most(int max_bytes, std::uint64_t& value) {
    value = 0;
    for (int count = 0; count < max_bytes && pos_ < end_; ++count) {
      const auto byte = static_cast<std::uint8_t>(*pos_++);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (count * 7);
      // A byte without the continuation bit ends the value. In the tenth byte (count 9, shift 63)
      // only bit 63 is left, so a final byte of 0x02 or more would overflow and is refused.
      if (byte <= 0x7F) return count == 9 && byte >= 0x02 ? fail("invalid varint") : true;
    }
    // Running out of input and still having the continuation bit set after max_bytes are reported
    // the same way. With five bytes allowed, a sixth byte is never read.
    return fail("invalid varint");
  }

  bool key(std::uint32_t& tag, int& wire_type) {
    std::uint64_t value = 0;
    if (!varint32(value)) return false;
    // Five 7-bit groups can carry 35 bits, so a key above 32 bits is possible; 2^32 fails as
    // "invalid key value: 4294967296".
    if (value > 0xFFFFFFFFu) return fail(fmt::format("invalid key value: {}", value));
    wire_type = static_cast<int>(value & 7);
    // Wire types 6 and 7 fit in three bits but are not defined. Refusing them here keeps
    // kWireTypeNames indexing in range.
    if (wire_type > kThirtyTwoBit) return fail(fmt::format("invalid wire type value: {}", wire_type));
    tag = static_cast<std::uint32_t>(value) >> 3;
    // Field number 0 is not a valid tag.
    if (tag == 0) return fail("invalid tag value: 0");
    return true;
  }

  // The length prefix of a length-delimited value, which must fit.
  bool length(std::size_t& length) {
    std::uint64_t value = 0;
    if (!varint32(value)) return false;
    // Checking against remaining() guarantees pos_ + length never passes end_, which lets callers
    // advance pos_ without checking again.
    if (value > remaining()) return fail("buffer underflow");
    length = static_cast<std::size_t>(value);
    return true;
  }

  // Fields of `type` up to `limit`. Map entries do not name their own fields:
  // a fault in one is reported at the map field.
  bool fields(const Descriptor& type, const char* limit, int budget, bool name_fields) {
    // limit is end_ at the top and the end of the enclosing length-delimited message below it.
    while (pos_ < limit) {
      std::uint32_t tag = 0;
      int wire_type = 0;
      if (!key(tag, wire_type)) return false;
      const FieldDescriptor* field = type.FindFieldByNumber(static_cast<int>(tag));
      if (field == nullptr) {
        // Unknown field numbers are skipped by their wire type; a stray end-group key fails inside
        // skip.
        if (!skip(wire_type, tag, budget)) return false;
      } else if (!known_field(*field, wire_type, budget)) {
        // The name is added only after the inner failure has returned, which builds the path from
        // the inside out. Map entries pass false here, so a fault inside one shows as the map
        // field, such as "Warning.details".
        if (name_fields) path_.emplace_back(type.name(), field->name());
        return false;
      }
    }
    return true;
  }

  bool known_field(const FieldDescriptor& field, int wire_type, int budget) {
    const int expected = wire_type_of(field);
    // A packable repeated scalar may arrive as one length-delimited run. Only the run's length is
    // checked, not the numbers inside it.
    if (field.is_packable() && wire_type == kLengthDelimited) {
      // A packed run of numbers.
      std::size_t n = 0;
      if (!length(n)) return false;
      pos_ += n;
      return true;
    }
    if (wire_type != expected) {
      return fail(fmt::format("invalid wire type: {} (expected {})", kWireTypeNames[wire_type],
                              kWireTypeNames[expected]));
    }
    switch (expected) {
      case kVarint: {
        std::uint64_t ignored = 0;
        return varint(ignored);
      }
      case kSixtyFourBit:
      case kThirtyTwoBit:
        return fixed(expected == kSixtyFourBit ? 8 : 4);
      case kStartGroup:
        // A known group field is skipped like an unknown one, up to its matching end.
        return skip(wire_type, static_cast<std::uint32_t>(field.number()), budget);
      default:
        break;
    }
    if (field.type() == FieldDescriptor::TYPE_MESSAGE) {
      // Zero budget means no further level of nesting is allowed.
      if (budget == 0) return fail("recursion limit reached");
      std::size_t n = 0;
      if (!length(n)) return false;
      const char* limit = pos_ + n;
      // The child gets one less level of budget. A map field's entries are walked without naming
      // their key and value fields.
      if (!fields(*field.message_type(), limit, budget - 1, !field.is_map())) return false;
      // The loop only checks the start of each field, so a field inside can read past limit. For
      // example, a nested length of 2 that holds a field claiming 5 bytes ends beyond limit and
      // fails here.
      if (pos_ != limit) return fail("delimited length exceeded");
      return true;
    }
    std::size_t n = 0;
    if (!length(n)) return false;
    const std::string_view value(pos_, n);
    pos_ += n;
    // Only string fields are checked for UTF-8; bytes fields pass whatever they hold.
    if (field.type() == FieldDescriptor::TYPE_STRING && !zorv_pellux_common::text::is_valid_utf8(value)) {
      return fail("invalid string value: data is not UTF-8 encoded");
    }
    return true;
  }

  bool fixed(std::size_t n) {
    if (n > remaining()) return fail("buffer underflow");
    pos_ += n;
    return true;
  }

  // An unknown field, dropped whatever it holds; a group is skipped to its
  // matching end.
  bool skip(int wire_type, std::uint32_t tag, int budget) {
    // Each nested group costs one level: with a top budget of 100, 100 nested groups pass, while
    // the 101st is reached with budget 0 and fails.
    if (budget == 0) return fail("recursion limit reached");
    switch (wire_type) {
      case kVarint: {
        std::uint64_t ignored = 0;
        return varint(ignored);
      }
      case kSixtyFourBit:
        return fixed(8);
      case kThirtyTwoBit:
        return fixed(4);
      case kLengthDelimited: {
        std::size_t n = 0;
        if (!length(n)) return false;
        pos_ += n;
        return true;
      }
      case kStartGroup:
        for (;;) {
          std::uint32_t inner_tag = 0;
          int inner_wire_type = 0;
          if (!key(inner_tag, inner_wire_type)) return false;
          if (inner_wire_type == kEndGroup) {
            // An end-group key must carry the same field number as the group it closes.
            return inner_tag == tag ? true : fail("unexpected end group tag");
          }
          if (!skip(inner_wire_type, inner_tag, budget - 1)) return false;
        }
      default:
        // Wire type 4 reached outside any group lands here.
        return fail("unexpected end group tag");
    }
  }

  // A single cursor is shared by every level, so nested calls leave it where the outer loop
  // continues.
  const char* pos_;
  const char* end_;
  std::string description_;
  // Message and field name pairs, innermost first.
  std::vector<std::pair<std::string, std::string>> path_;
};

}  // namespace

std::optional<std::string> decode_failure(const Descriptor& type, std::string_view bytes) {
  Checker checker(bytes);
  if (checker.message(type)) return std::nullopt;
  return checker.failure_text();
}

}  // namespace zorv_pellux_client_daemon_sdk::reply_check
