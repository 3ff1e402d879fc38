// The PELLUX_LOG value, against a small model of the filter rules: the value
// gives the settings (a first item "stdout" sends lines to standard output,
// "debug" or "trace" anywhere makes lines verbose, the library targets are
// capped at info after the user's directives); in a filter the last
// directive for a target wins and the one with the longest matching target
// decides; no directive, no event. Reading never throws.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.h"
#include "common/logging/filter.h"
#include "common/base/text.h"
#include "fuzz_support.h"

namespace {

namespace logging = zorv_pellux_common::logging;
namespace text = zorv_pellux_common::text;
using pellux_fuzz::require;

// level_number maps each of these levels to its enum value and "off" to 0, and the model's enabled
// compares those numbers, so a directive lets through every level whose number is at most its own.
constexpr logging::Level kLevels[] = {logging::Level::Error, logging::Level::Warn, logging::Level::Info,
                                      logging::Level::Debug, logging::Level::Trace};

// Only A to Z are lowered; bytes above 0x7F are left as they are, so names are matched
// case-insensitively for ASCII only.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Always returns at least one item: empty input gives one empty item, and "a,,b" gives "a", "",
// "b". Callers rely on front() existing.
std::vector<std::string_view> split_trimmed(std::string_view s) {
  std::vector<std::string_view> items;
  for (;;) {
    const std::size_t comma = s.find(',');
    items.push_back(text::trim_whitespace(s.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    s.remove_prefix(comma + 1);
  }
}

std::optional<int> level_number(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower == "off") return 0;
  for (logging::Level l : kLevels) {
    if (lower == ascii_lower(logging::level_name(l))) return static_cast<int>(l);
  }
  return std::nullopt;
}

// The directives in the order given, a later one for the same target
// replacing the level of the earlier; the items that do not parse.
struct ModelFilter {
  std::vector<std::pair<std::string, int>> directives;
  std::vector<std::string> rejected;

  // Empty items are dropped without being rejected. An item without "=" is either a level, which
  // becomes a directive for the empty target that prefixes every target, or a bare target at
  // trace. With "=", the level after it is not trimmed, so "a= info" is rejected, and "=info" is
  // rejected because its target is empty.
  explicit ModelFilter(std::string_view filter_text) {
    for (std::string_view item : split_trimmed(filter_text)) {
      if (item.empty()) continue;
      std::optional<std::pair<std::string, int>> d;
      const std::size_t eq = item.find('=');
      const std::string_view target = item.substr(0, eq);
      const bool target_ok =
          !target.empty() && target.find_first_of("[]{} \t\n\r") == std::string_view::npos;
      if (eq == std::string_view::npos) {
        if (auto l = level_number(item)) {
          d.emplace("", *l);
        } else if (target_ok) {
          d.emplace(std::string(item), static_cast<int>(logging::Level::Trace));
        }
      } else if (auto l = level_number(item.substr(eq + 1)); l && target_ok) {
        d.emplace(std::string(target), *l);
      }
      if (!d) {
        rejected.emplace_back(item);
        continue;
      }
      // A repeated target overwrites the level in place, so each target appears once. That means
      // no two matching directives can tie on length in enabled.
      bool replaced = false;
      for (auto& [t, level] : directives) {
        if (t == d->first) level = d->second, replaced = true;
      }
      if (!replaced) directives.push_back(*d);
    }
  }

  // Matching is a plain byte prefix, so directive "a" also decides "ab". With {"", 2} and {"a",
  // 5}, target "ab" is decided by "a".
  bool enabled(logging::Level level, std::string_view target) const {
    const std::pair<std::string, int>* decides = nullptr;
    for (const auto& d : directives) {
      if (target.starts_with(d.first) && (decides == nullptr || d.first.size() > decides->first.size())) decides = &d;
    }
    return decides != nullptr && static_cast<int>(level) <= decides->second;
  }
};

void check_filter(std::string_view filter_text, std::string_view extra_target) {
  std::vector<std::string> rejected;
  const logging::Filter filter = logging::Filter::parse(filter_text, &rejected);
  const ModelFilter model(filter_text);
  require(rejected == model.rejected, "the items that do not parse are skipped, the others kept");

  // The probes are the empty target, a fixed module path, the raw extra target, and each capped
  // library target with a child path under it.
  std::vector<std::string> targets = {"", "zorv_pellux_common::runtime", std::string(extra_target)};
  for (std::string_view capped : logging::kCappedLibraryTargets) {
    targets.emplace_back(capped);
    targets.push_back(std::string(capped) + "::transport");
  }
  for (const auto& [t, unused] : model.directives) {
    targets.push_back(t);
    targets.push_back(t + "::inner");
    // Dropping the last byte gives a target that the directive just fails to prefix, which tests
    // the boundary.
    if (!t.empty()) targets.push_back(t.substr(0, t.size() - 1));
  }
  for (const std::string& target : targets) {
    for (logging::Level level : kLevels) {
      require(filter.enabled(level, target) == model.enabled(level, target),
              "the longest matching target's last directive decides");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  try {
    const logging::LogSettings settings = logging::settings_from_env_value(value);

    // The settings' model.
    std::string working;
    bool to_stdout = false;
    // An empty or non-UTF-8 value leaves working empty, so the expected filter is the bare "info"
    // with no caps.
    if (!value.empty() && text::is_valid_utf8(value)) {
      std::vector<std::string_view> items = split_trimmed(value);
      if (ascii_lower(items.front()) == "stdout") {
        to_stdout = true;
        items.erase(items.begin());
      }
      // The items are rejoined trimmed, with empty items kept. For example, " stdout , a=debug"
      // becomes "a=debug".
      for (std::size_t i = 0; i < items.size(); ++i) working.append(i > 0 ? "," : "").append(items[i]);
    }
    const std::string lower = ascii_lower(working);
    require(settings.to_stdout == to_stdout, "only a first item stdout sends lines to standard output");
    // This is a substring search, so a target such as "debugger" also makes lines verbose.
    require(settings.verbose == (lower.find("debug") != std::string::npos || lower.find("trace") != std::string::npos),
            "debug or trace anywhere makes lines verbose");
    // The caps come after the user's items, and the last directive for a target wins. A user's
    // "X=trace" for a capped X is therefore still held at info.
    std::string filter_text = working.empty() ? "info" : working;
    if (!working.empty()) {
      for (std::string_view capped : logging::kCappedLibraryTargets) filter_text.append(",").append(capped).append("=info");
    }
    require(settings.filter_text == filter_text, "the filter is the items left, then the library caps");

    std::vector<std::string> rejected;
    const logging::Filter filter = logging::Filter::parse(settings.filter_text, &rejected);
    for (std::string_view capped : logging::kCappedLibraryTargets) {
      require(filter.enabled(logging::Level::Info, capped) &&
                  (working.empty() || !filter.enabled(logging::Level::Debug, capped)),
              "a library target is capped at info");
    }
    // The raw text before the first "," or "=", untrimmed, is used as a probe that is likely to
    // meet a user directive.
    const std::string_view extra = value.substr(0, value.find_first_of(",="));
    check_filter(settings.filter_text, extra);
    // The raw value is parsed as well, so a leading "stdout" item and input that is not UTF-8 also
    // reach the parser.
    check_filter(value, extra);
  } catch (...) {
    require(false, "reading the log filter never throws");
  }
  return 0;
}
