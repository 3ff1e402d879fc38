/*
 * Decodes the wire bytes of a CollectPostureRequest by hand. A Reader consumes varints and skips
 * bytes from a string_view, and read_key splits each key into wire type and field number.
 * merge_providers appends field 1 values, whether packed or one per key, and skip_field passes
 * over any other field, including groups up to a nesting limit. Each failure travels up as a
 * Fault, whose in_providers flag decides whether the status text names the providers field.
 */
#include "agent/server/request_codec.h"

#include <fmt/format.h>

namespace ovra_vpn_client_agent::server {
namespace {

enum WireType : std::uint64_t { Varint = 0, SixtyFourBit = 1, LengthDelimited = 2, StartGroup = 3, EndGroup = 4, ThirtyTwoBit = 5 };

constexpr std::string_view wire_type_name(std::uint64_t w) {
  constexpr std::string_view names[] = {"Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit"};
  // Precondition: w is at most 5, which read_key enforces before any wire type reaches this.
  return names[w];
}

constexpr int kRecursionLimit = 100;

// A failure: its description and whether it happened inside `providers`.
struct Fault {
  std::string description;
  bool in_providers = false;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  std::size_t remaining() const { return rest_.size(); }

  std::expected<std::uint64_t, Fault> varint() {
    std::uint64_t value = 0;
    // Takes seven value bits per byte, low group first: 0x81 0x01 gives 1 | (1 << 7) = 129.
    // Running out of input, or a tenth byte that does not end the value, is an invalid varint.
    for (int i = 0; i < 10; ++i) {
      if (rest_.empty()) break;
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      // The tenth byte may carry only the top bit of a 64-bit value.
      if (i == 9 && byte > 1) break;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::unexpected(Fault{"invalid varint"});
  }

  std::expected<void, Fault> skip(std::size_t n) {
    if (n > rest_.size()) return std::unexpected(Fault{"buffer underflow"});
    rest_.remove_prefix(n);
    return {};
  }

 private:
  std::string_view rest_;
};

struct Key {
  std::uint64_t wire_type;
  std::uint32_t tag;
};

std::expected<Key, Fault> read_key(Reader& in) {
  auto key = in.varint();
  if (!key) return std::unexpected(key.error());
  // Keys must fit in 32 bits; 0x80 0x80 0x80 0x80 0x10 decodes to 2^32 and is refused.
  if (*key > 0xFFFFFFFFull) return std::unexpected(Fault{fmt::format("invalid key value: {}", *key)});
  // The low three bits are the wire type and the rest the field number: 0x0A is wire type 2, field
  // 1.
  const std::uint64_t wire_type = *key & 0x07;
  if (wire_type > ThirtyTwoBit) return std::unexpected(Fault{fmt::format("invalid wire type value: {}", wire_type)});
  const auto tag = static_cast<std::uint32_t>(*key >> 3);
  if (tag == 0) return std::unexpected(Fault{"invalid tag value: 0"});
  return Key{wire_type, tag};
}

// Skips one field whose key has been read; a group down to its end tag.
std::expected<void, Fault> skip_field(Reader& in, Key key, int depth) {
  switch (key.wire_type) {
    case Varint: {
      auto v = in.varint();
      if (!v) return std::unexpected(v.error());
      return {};
    }
    case SixtyFourBit: return in.skip(8);
    case ThirtyTwoBit: return in.skip(4);
    case LengthDelimited: {
      auto len = in.varint();
      if (!len) return std::unexpected(len.error());
      // The length is compared with the remaining bytes before it is narrowed to size_t.
      if (*len > in.remaining()) return std::unexpected(Fault{"buffer underflow"});
      return in.skip(static_cast<std::size_t>(*len));
    }
    case StartGroup: {
      // Each nested group costs one level. Starting from kRecursionLimit, the 101st nested start
      // group arrives with depth 0 and is refused.
      if (depth <= 0) return std::unexpected(Fault{"recursion limit reached"});
      for (;;) {
        auto inner = read_key(in);
        if (!inner) return std::unexpected(inner.error());
        if (inner->wire_type == EndGroup) {
          // A group must close with the same field number it opened with.
          if (inner->tag != key.tag) return std::unexpected(Fault{"unexpected end group tag"});
          return {};
        }
        if (auto ok = skip_field(in, *inner, depth - 1); !ok) return ok;
      }
    }
    // Only an EndGroup key can reach here, because read_key allows no wire type above 5 and the
    // group loop handles its own end keys; this is an end with no open group.
    default: return std::unexpected(Fault{"unexpected end group tag"});
  }
}

std::expected<void, Fault> merge_providers(Reader& in, std::uint64_t wire_type, std::vector<std::int32_t>& out) {
  // Marks a fault as inside providers so the status text gets the field prefix.
  auto inside = [](Fault f) {
    f.in_providers = true;
    return std::unexpected(std::move(f));
  };
  if (wire_type == LengthDelimited) {
    auto len = in.varint();
    if (!len) return inside(len.error());
    if (*len > in.remaining()) return inside(Fault{"buffer underflow"});
    // limit is the remaining count at which the packed run ends. With 0x0A 0x01 0x81 0x01, length
    // 1 and 2 bytes left give limit 1; the varint then eats both bytes, and remaining 0 differs
    // from limit, so the run overshot.
    const std::size_t limit = in.remaining() - static_cast<std::size_t>(*len);
    while (in.remaining() > limit) {
      auto v = in.varint();
      if (!v) return inside(v.error());
      // Keeps the low 32 bits as a signed value: the ten-byte encoding of -1 becomes 0xFFFFFFFF,
      // which is -1 again.
      out.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(*v)));
    }
    if (in.remaining() != limit) return inside(Fault{"delimited length exceeded"});
    return {};
  }
  if (wire_type != Varint) {
    return inside(Fault{fmt::format("invalid wire type: {} (expected {})", wire_type_name(wire_type),
                                    wire_type_name(Varint))});
  }
  auto v = in.varint();
  if (!v) return inside(v.error());
  out.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(*v)));
  return {};
}

}  // namespace

std::expected<std::vector<std::int32_t>, std::string> decode_collect_posture_request(std::string_view bytes) {
  Reader in(bytes);
  std::vector<std::int32_t> providers;
  // Fields may come in any order and repeat; providers values are appended across all occurrences
  // in input order.
  while (in.remaining() > 0) {
    auto key = read_key(in);
    std::expected<void, Fault> step;
    if (!key) {
      step = std::unexpected(key.error());
    } else if (key->tag == 1) {
      step = merge_providers(in, key->wire_type, providers);
    } else {
      step = skip_field(in, *key, kRecursionLimit);
    }
    if (!step) {
      const Fault& f = step.error();
      // For example, a truncated provider value gives "failed to decode Protobuf message:
      // CollectPostureRequest.providers: invalid varint".
      return std::unexpected(fmt::format("failed to decode Protobuf message: {}{}",
                                         f.in_providers ? "CollectPostureRequest.providers: " : "", f.description));
    }
  }
  return providers;
}

}  // namespace ovra_vpn_client_agent::server
