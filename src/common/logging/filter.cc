/*
 * Parses comma-separated log filter directives into a Filter and turns a PELLUX_LOG value into
 * LogSettings. Filter::parse keeps its directives longest target first and caches the most verbose
 * level any of them allows, so that enabled can answer cheaply. settings_from_env reads the
 * variable and passes it to settings_from_env_value. That function strips a leading "stdout" item,
 * sets the verbose flag from the text, and appends info caps for the library targets. Its
 * filter_text is the input Filter::parse reads.
 */
#include "common/logging/filter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/base/text.h"

namespace zorv_pellux_common::logging {
namespace {

// Folds only ASCII A-Z, so "WARN" matches "warn". Any other byte, including bytes of multi-byte
// UTF-8, must be equal as it stands.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The level number a directive allows up to, or nothing for an unknown name.
std::optional<int> parse_level(std::string_view name) {
  struct Named {
    std::string_view name;
    int level;
  };
  // "off" maps to 0, the max_level that enabled treats as allowing nothing; the other names take
  // Level's own numbers.
  static constexpr Named kLevels[] = {
      {"off", 0},
      {"error", static_cast<int>(Level::Error)},
      {"warn", static_cast<int>(Level::Warn)},
      {"info", static_cast<int>(Level::Info)},
      {"debug", static_cast<int>(Level::Debug)},
      {"trace", static_cast<int>(Level::Trace)},
  };
  for (const auto& l : kLevels) {
    if (equals_ascii_ci(name, l.name)) return l.level;
  }
  return std::nullopt;
}

// Rejects empty targets and those holding '=', brackets, braces or whitespace, so items such as
// "=debug" or "b[span]=debug" are reported rather than kept as prefixes.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::none_of(target.begin(), target.end(), [](char c) {
    return c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == ' ' || c == '\t' || c == '\n' ||
           c == '\r';
  });
}

}  // namespace

Filter Filter::parse(std::string_view text, std::vector<std::string>* rejected) {
  Filter filter;
  std::size_t start = 0;
  // The `<=` reads the item after the last comma. For "a,b" (size 3) start runs 0, then 2, then 4
  // and the loop stops. For "a," start 2 equals the size and yields an empty item that is skipped.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text::trim_whitespace(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;

    std::optional<Directive> directive;
    const std::size_t eq = item.find('=');
    // Without '=' a level name is tried first: "info" becomes the default directive with an empty
    // target, while "stdout" becomes a target allowed up to Trace.
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        directive = Directive{"", *level};
      } else if (valid_target(item)) {
        directive = Directive{std::string(item), static_cast<int>(Level::Trace)};
      }
    } else {
      // Only the whole item is trimmed, so "a = warn" fails: the target "a " holds a blank and "
      // warn" is no level name. "c=" fails on its empty level.
      const std::string_view target = item.substr(0, eq);
      if (valid_target(target)) {
        if (auto level = parse_level(item.substr(eq + 1))) directive = Directive{std::string(target), *level};
      }
    }
    if (!directive) {
      if (rejected != nullptr) {
        rejected->emplace_back(item);
      } else {
        std::fputs(fmt::format("WARNING: ignoring invalid log filter directive '{}'\n", item).c_str(), stderr);
      }
      continue;
    }
    // A repeated target overwrites the level in place, so "a=trace,a=warn" ends with a=warn and
    // one entry.
    auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                             [&](const Directive& d) { return d.target == directive->target; });
    if (same != filter.directives_.end()) {
      same->max_level = directive->max_level;
    } else {
      filter.directives_.push_back(std::move(*directive));
    }
  }
  // Longest target first makes the first prefix match in enabled the longest one. The empty
  // default target sorts last and catches only what no named target matched. Two different targets
  // of equal length cannot both prefix one target, so their order never matters.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  // An empty filter leaves most_verbose_ at 0, so enabled rejects every event.
  for (const auto& d : filter.directives_) filter.most_verbose_ = std::max(filter.most_verbose_, d.max_level);
  return filter;
}

// An unset, empty or non-UTF-8 value leaves working empty and gives the defaults: "info", no
// stdout, not verbose.
LogSettings settings_from_env_value(std::optional<std::string_view> value) {
  LogSettings settings;
  std::string working;
  if (value && !value->empty() && text::is_valid_utf8(*value)) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    // Splits on every comma and keeps empty items, so "warn, ,error" is rejoined as "warn,,error";
    // Filter::parse later skips the empty one.
    for (;;) {
      const std::size_t comma = value->find(',', start);
      const std::size_t end = comma == std::string_view::npos ? value->size() : comma;
      items.push_back(text::trim_whitespace(value->substr(start, end - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    // items always holds at least one entry, so front() is valid. Only a first item selects
    // stdout, so in "info,stdout" the word stays as a bare target.
    if (equals_ascii_ci(items.front(), "stdout")) {
      settings.to_stdout = true;
      items.erase(items.begin());
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) working += ',';
      working += items[i];
    }
  }
  std::string lowered = working;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A plain substring test: a target such as "debugger=info" also turns verbose on.
  settings.verbose =
      lowered.find("debug") != std::string::npos || lowered.find("trace") != std::string::npos;
  // A value of only "stdout" leaves working empty and gets "info" with no caps.
  if (working.empty()) {
    settings.filter_text = "info";
  } else {
    settings.filter_text = working;
    // The caps go after the user's text, so a user's "grpc=trace" is replaced by the later
    // "grpc=info" in Filter::parse. A longer target such as "curl_extra" still wins by prefix
    // length.
    for (std::string_view target : kCappedLibraryTargets) {
      settings.filter_text += fmt::format(",{}=info", target);
    }
  }
  return settings;
}

LogSettings settings_from_env() {
  const char* value = std::getenv("PELLUX_LOG");
  return settings_from_env_value(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace zorv_pellux_common::logging
