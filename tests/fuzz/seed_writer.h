// Lays out a seed for a target that reads its input through libFuzzer's
// FuzzedDataProvider, which does not read front to back: integral values
// (and so booleans, picks and floating-point values) come from the END of the
// data, the last byte first and most significant; strings and the remaining
// bytes come from the front, and a random-length string ends at a backslash
// followed by any other character (a doubled backslash is one backslash).
//
// Call the writer's operations in the order the target consumes its values.
// verify() replays the seed through FuzzedDataProvider itself and reports
// any value that would not come back as written.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace pellux_fuzz {

class SeedWriter {
 public:
  // ConsumeIntegralInRange<T>(min, max) returning `value`.
  template <class T>
  SeedWriter& integral_in_range(T min, T max, T value) {
    static_assert(std::is_integral_v<T>);
    const std::uint64_t range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
    const std::uint64_t offset = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(min);
    std::string bytes;
    for (std::size_t shift = 0; shift < sizeof(T) * 8 && (range >> shift) > 0; shift += 8) {
      bytes += static_cast<char>((offset >> shift) & 0xFF);  // least significant first
    }
    back_.insert(0, bytes);  // consumed before everything already in the back
    checks_.push_back(Integral{static_cast<std::uint64_t>(min), static_cast<std::uint64_t>(max),
                               static_cast<std::uint64_t>(value), sizeof(T), std::is_signed_v<T>});
    return *this;
  }

  // ConsumeIntegral<T>() returning `value`.
  template <class T>
  SeedWriter& integral(T value) {
    return integral_in_range<T>(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value);
  }

  // ConsumeBool().
  SeedWriter& boolean(bool value) { return integral<std::uint8_t>(value ? 1 : 0); }

  // PickValueInArray over `count` values, returning the one at `index`.
  SeedWriter& pick(std::size_t index, std::size_t count) {
    return integral_in_range<std::size_t>(0, count - 1, index);
  }

  // ConsumeFloatingPoint<double>(): the half of the range, then the fraction
  // of it (0 .. 2^64-1).
  SeedWriter& floating(bool upper_half, std::uint64_t fraction) {
    boolean(upper_half);
    return integral<std::uint64_t>(fraction);
  }

  // ConsumeRandomLengthString(max_length) returning `text` (at most
  // max_length characters).
  SeedWriter& string(std::string_view text, std::size_t max_length) {
    for (char c : text) {
      front_ += c;
      if (c == '\\') front_ += '\\';
    }
    if (text.size() < max_length) front_ += "\\ ";  // ends the string
    checks_.push_back(String{std::string(text), max_length});
    return *this;
  }

  // ConsumeRemainingBytesAsString() returning `text`: the target's last read.
  SeedWriter& remaining(std::string_view text) {
    front_ += text;
    checks_.push_back(Remaining{std::string(text)});
    return *this;
  }

  std::string bytes() const { return front_ + back_; }

  // An empty text when the seed reads back as written, else what differs.
  std::string verify() const {
    const std::string data = bytes();
    FuzzedDataProvider in(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      const std::string at = "value " + std::to_string(i + 1);
      if (const auto* c = std::get_if<Integral>(&checks_[i])) {
        if (read_integral(in, *c) != c->value) return at + ": a different integral value";
      } else if (const auto* s = std::get_if<String>(&checks_[i])) {
        if (in.ConsumeRandomLengthString(s->max_length) != s->text) return at + ": a different string";
      } else if (in.ConsumeRemainingBytesAsString() != std::get<Remaining>(checks_[i]).text) {
        return at + ": different remaining bytes";
      }
    }
    if (in.remaining_bytes() != 0) return "bytes left over";
    return {};
  }

 private:
  struct Integral {
    std::uint64_t min, max, value;
    std::size_t size;
    bool is_signed;
  };
  struct String {
    std::string text;
    std::size_t max_length;
  };
  struct Remaining {
    std::string text;
  };

  template <class T>
  static std::uint64_t read_as(FuzzedDataProvider& in, const Integral& c) {
    return static_cast<std::uint64_t>(in.ConsumeIntegralInRange<T>(static_cast<T>(c.min), static_cast<T>(c.max)));
  }
  static std::uint64_t read_integral(FuzzedDataProvider& in, const Integral& c) {
    switch (c.size) {
      case 1: return c.is_signed ? read_as<std::int8_t>(in, c) : read_as<std::uint8_t>(in, c);
      case 2: return c.is_signed ? read_as<std::int16_t>(in, c) : read_as<std::uint16_t>(in, c);
      case 4: return c.is_signed ? read_as<std::int32_t>(in, c) : read_as<std::uint32_t>(in, c);
      default: return c.is_signed ? read_as<std::int64_t>(in, c) : read_as<std::uint64_t>(in, c);
    }
  }

  std::string front_;
  std::string back_;
  std::vector<std::variant<Integral, String, Remaining>> checks_;
};

}  // namespace pellux_fuzz
