/*
 * Reads the rollout document through the JSON library's SAX interface. The Reader gets one
 * callback per token and tracks whether it is inside the document's own object or array. Each
 * value is stored into the RolloutConfig, skipped, or stops the parse by setting the first error
 * and returning false. parse_rollout_config also rejects a leading byte order mark and any NUL
 * byte around that parse. is_valid_version checks the dotted-digit form on its own; the parser
 * does not check version form or the percentage's 0 to 100 range.
 */
#include "updater/rollout/rollout_config.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zorv_pellux_client_updater::rollout {

namespace {

using json = nlohmann::json;

// The order matters: Active, Stable and Percentage are array positions 0, 1 and 2 through the cast
// in next_slot, and Skip marks an unknown key's value.
enum class Slot { Active, Stable, Percentage, Skip };

// A SAX reader, so that duplicate keys and exact number forms are seen (a DOM
// parse merges the first and loses the second).
class Reader {
 public:
  // Filled in place; any field the document never reaches keeps its default.
  RolloutConfig config;
  std::string error;

  // The store lambda always refuses, so null fails in a known slot and passes only as an unknown
  // key's value.
  bool null() { return scalar("null", [](Slot) { return false; }); }
  bool boolean(bool v) { return scalar(fmt::format("boolean `{}`", v), [](Slot) { return false; }); }
  bool number_integer(json::number_integer_t v) { return integer(fmt::format("integer `{}`", v), v); }
  // Values above the int64 maximum are clamped so they still fail the i32 range check, while the
  // message keeps the written digits, e.g. "invalid value: integer `18446744073709551615`,
  // expected i32".
  bool number_unsigned(json::number_unsigned_t v) {
    if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return integer(fmt::format("integer `{}`", v), std::numeric_limits<std::int64_t>::max());
    }
    return integer(fmt::format("integer `{}`", v), static_cast<std::int64_t>(v));
  }
  // The raw token is shown, so 50.0 appears as written; a float never fills any slot.
  bool number_float(json::number_float_t, const std::string& token) {
    return scalar(fmt::format("floating point `{}`", token), [](Slot) { return false; });
  }
  bool string(std::string& v) {
    return scalar(fmt::format("string \"{}\"", v), [&](Slot slot) {
      if (slot == Slot::Active) config.active_version = v;
      else if (slot == Slot::Stable) config.stable_version = v;
      else return false;
      return true;
    });
  }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return start_container(Form::Object, "map"); }
  bool start_array(std::size_t) { return start_container(Form::Array, "sequence"); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  // Keys inside a skipped value are neither checked nor recorded, so a nested key may repeat a
  // top-level one. The duplicate test comes first, so a repeated unknown key also fails.
  bool key(std::string& k) {
    if (skip_depth_ > 0) return true;
    if (!seen_.insert(k).second) return fail(fmt::format("duplicate field `{}`", k));
    if (k == "activeVersion") key_slot_ = Slot::Active;
    else if (k == "stableVersion") key_slot_ = Slot::Stable;
    else if (k == "rolloutPercentage") key_slot_ = Slot::Percentage;
    else key_slot_ = Slot::Skip;
    return true;
  }

  // Keeps an error already set; otherwise takes the library's text minus its bracketed tag, e.g.
  // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ...".
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error.empty()) {
      std::string_view what = e.what();
      // Drop the library's "[json.exception.parse_error.101] " tag.
      if (what.starts_with('[')) {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
      }
      error = std::string(what);
    }
    return false;
  }

 private:
  enum class Form { None, Object, Array };

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }

  // Skip never reaches here, because scalar and start_container accept it first.
  static std::string_view expectation(Slot slot) {
    return slot == Slot::Percentage ? "i32" : "a string";
  }

  // The slot the next value at the top level fills, or nothing on error.
  std::optional<Slot> next_slot() {
    // In an array, the position picks the slot. A fourth element finds index_ 3 and fails with
    // "invalid length 4, expected ... 3 elements".
    if (form_ == Form::Object) return key_slot_;
    if (index_ >= 3) {
      fail(fmt::format("invalid length {}, expected struct RolloutConfig with 3 elements", index_ + 1));
      return std::nullopt;
    }
    return static_cast<Slot>(index_++);
  }

  // A bare scalar as the whole document fails; when store refuses, the type error names what the
  // slot expects.
  template <class Store>
  bool scalar(const std::string& shown, Store store) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected struct RolloutConfig", shown));
    const auto slot = next_slot();
    if (!slot) return false;
    if (*slot == Slot::Skip || store(*slot)) return true;
    return fail(fmt::format("invalid type: {}, expected {}", shown, expectation(*slot)));
  }

  // When the store refuses, range_error replaces scalar's type error only if the value was out of
  // i32 range. Otherwise it returns false and keeps the error already set.
  bool integer(const std::string& shown, std::int64_t v) {
    return scalar(shown, [&](Slot slot) {
      if (slot != Slot::Percentage) return false;
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        out_of_range_ = true;
        return false;
      }
      config.rollout_percentage = static_cast<std::int32_t>(v);
      return true;
    }) || range_error(shown);
  }

  bool range_error(const std::string& shown) {
    if (!out_of_range_) return false;
    error = fmt::format("invalid value: {}, expected i32", shown);
    return false;
  }

  // The first container becomes the document. A container under an unknown key starts skipping,
  // and one in a known slot fails, e.g. "activeVersion": {} gives "invalid type: map, expected a
  // string".
  bool start_container(Form form, std::string_view shown) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      form_ = form;
      depth_ = 1;
      return true;
    }
    const auto slot = next_slot();
    if (!slot) return false;
    if (*slot == Slot::Skip) {
      skip_depth_ = 1;
      return true;
    }
    return fail(fmt::format("invalid type: {}, expected {}", shown, expectation(*slot)));
  }

  bool end_container() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    // Closing the document's own container; strict parsing then rejects anything but whitespace
    // after it.
    depth_ = 0;
    return true;
  }

  Form form_ = Form::None;
  int depth_ = 0;       // 1 inside the document's own object or array
  int skip_depth_ = 0;  // > 0 inside the value of an unknown key
  Slot key_slot_ = Slot::Skip;
  // Next array position, counted only when the document is an array.
  std::size_t index_ = 0;
  std::set<std::string, std::less<>> seen_;
  // Set by the integer store lambda so range_error can tell an out-of-range integer from a wrong
  // slot.
  bool out_of_range_ = false;
};

}  // namespace

std::expected<RolloutConfig, std::string> parse_rollout_config(std::string_view body) {
  // The JSON reader would skip a byte order mark; the document format has none.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");
  Reader reader;
  // strict makes the library reject anything but whitespace after the one value.
  const bool ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, /*strict=*/true);
  if (!ok) return std::unexpected(reader.error.empty() ? std::string("invalid document") : reader.error);
  // The JSON reader takes a NUL byte outside a string for the end of its
  // input, so a document it accepted may still go on after one.
  if (const auto nul = body.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = body.substr(0, nul);
    const auto line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return std::unexpected(fmt::format(
        "parse error at line {}, column {}: syntax error while parsing value - unexpected NUL byte; expected end of input",
        std::count(before.begin(), before.end(), '\n') + 1, column));
  }
  // Range and version checks are left to the caller; activeVersion may still be empty here.
  return reader.config;
}

// Traces: "1.2.3" gives three groups and passes. "1..2" meets an empty group and fails. "1.2."
// ends on an empty group and fails. "1.2.3.4.5" counts five and fails.
bool is_valid_version(std::string_view version) {
  if (version.empty()) return false;
  std::size_t groups = 0;
  while (true) {
    const auto dot = version.find('.');
    const std::string_view group = version.substr(0, dot);
    if (group.empty()) return false;
    for (char c : group) {
      if (c < '0' || c > '9') return false;
    }
    ++groups;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return groups == 3 || groups == 4;
}

}  // namespace zorv_pellux_client_updater::rollout
