/*
 * Loads the process's message catalogue from one JSON file per locale and keeps a single
 * process-wide copy of it. A code from the environment or the caller is normalised, checked as
 * safe for a file name and joined into a path. The file is read as UTF-8 and parsed into
 * key-to-text messages. When that fails, content_en.json is tried, and after that an empty
 * catalogue is used, so each failure is only logged. LocaleCell holds the one catalogue: the first
 * initialisation runs under std::call_once and then sets an atomic flag, and later reads check
 * only that flag.
 */
#include "common/locale.h"

#include <cstdlib>
#include <expected>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/log/log.h"
#include "common/base/paths.h"
#include "common/base/text.h"
#include "common/base/text_file.h"

namespace zorv_pellux_common::locale {
namespace {

// Every event logged here uses this target; the tests compare against it exactly.
constexpr std::string_view kTarget = "zorv_pellux_common::locale";
constexpr std::string_view kFallbackLocale = "en";

// Only ASCII letters, digits, "_" and "-" pass, so "..", "fr/x" or "en US" can never move the
// joined path out of `dir`.
bool is_safe_code(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// With an empty dir the bare name stays relative to the working directory; a trailing "/" is not
// doubled, so "/r/" and "/r" both give "/r/content_de.json".
std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The catalogue's messages from JSON text, or the parse error's text.
std::expected<Messages, std::string> parse_catalogue(std::string_view text) {
  // The parser skips a byte-order mark on its own; the catalogue format has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("byte-order mark at line 1, column 1: expected a JSON value");
  }
  nlohmann::json doc;
  try {
    // Trailing text, a second value, comments, truncated input, empty input and lone surrogates
    // all throw here and become the error text.
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(e.what());
  }
  // A well-formed top-level array or string is rejected too, for example "[]" gives "expected a
  // JSON object, found array".
  if (!doc.is_object()) {
    return std::unexpected(std::string("expected a JSON object, found ") + doc.type_name());
  }
  // Duplicate member names: the parser keeps the later one.
  Messages messages;
  for (const auto& [key, value] : doc.items()) {
    // Members whose value is not an object, or whose "text" is missing or not a string, are
    // dropped without an error.
    if (!value.is_object()) continue;
    const auto text_member = value.find("text");
    if (text_member == value.end() || !text_member->is_string()) continue;
    messages.emplace(key, text_member->get<std::string>());
  }
  return messages;
}

}  // namespace

std::string normalize_locale(std::string_view code) {
  // find returns npos when there is no ".", and substr then keeps the whole code. A "." at index
  // 0, as in "../etc/passwd", leaves the empty text.
  const std::string lower = text::to_lowercase(code.substr(0, code.find('.')));
  const std::string_view s = lower;
  if (s.starts_with("zh")) {
    // A mark may appear anywhere after the lower-casing, so "zhtw" and "zh_hant_tw" both match.
    for (std::string_view mark : {"hant", "tw", "hk", "mo"}) {
      if (s.find(mark) != std::string_view::npos) return "zh-Hant";
    }
    return "zh-Hans";
  }
  if (s.starts_with("pt")) return "pt_BR";
  // Only "_" and "-" cut the code, so "fr/x" stays whole and is rejected later by is_safe_code.
  return std::string(s.substr(0, s.find_first_of("_-")));
}

std::optional<Messages> load_locale_file(const std::string& dir, std::string_view code) {
  // The check comes before any path is built, so an unsafe code never reaches the file system.
  if (!is_safe_code(code)) {
    logging::warn(kTarget, "Rejected unsafe locale code for file path",
                  logging::field("locale", code));
    return std::nullopt;
  }
  const std::string path = join_path(dir, "content_" + std::string(code) + ".json");
  const std::string display_path = text::utf8_lossy(path);

  auto content = text_file::read_utf8(path);
  if (!content) {
    // A missing file is expected when fallback follows, so it is logged only at debug level. Other
    // read errors are warnings.
    if (content.error().kind == IoErrorKind::NotFound) {
      logging::debug(kTarget, "Locale file not found, will fall back",
                     logging::field("locale", code), logging::field("path", display_path));
    } else {
      logging::warn(kTarget, "Failed to read locale file", logging::field("locale", code),
                    logging::field("path", display_path), logging::field("error", content.error()));
    }
    return std::nullopt;
  }

  auto messages = parse_catalogue(*content);
  if (!messages) {
    logging::error(kTarget,
                   "Bundled locale file is present but unparseable \u2014 falling back to English",
                   logging::field("locale", code), logging::field("path", display_path),
                   logging::field("error", messages.error()));
    return std::nullopt;
  }
  return std::move(*messages);
}

Locale Locale::load_from_dir_with_locale(const std::string& dir, std::string_view code) {
  const std::string display_dir = text::utf8_lossy(dir);
  // The requested code is kept in `locale` even when English or nothing is loaded.
  Locale result{std::string(code), {}};
  if (auto messages = load_locale_file(dir, code)) {
    logging::debug(kTarget, "Locale loaded successfully", logging::field("locale", code),
                   logging::field("dir", display_dir));
    result.messages = std::move(*messages);
  } else if (auto english = load_locale_file(dir, kFallbackLocale)) {
    logging::debug(kTarget, "Requested locale unavailable, loaded English fallback",
                   logging::field("locale", code), logging::field("fallback", kFallbackLocale),
                   logging::field("dir", display_dir));
    result.messages = std::move(*english);
  } else {
    logging::warn(kTarget, "No locale files loaded \u2014 all lookups will return raw keys",
                  logging::field("locale", code), logging::field("dir", display_dir));
  }
  return result;
}

Locale Locale::load_from_dir(const std::string& dir) {
  return load_from_dir_with_locale(dir, normalize_locale(locale_from_environment()));
}

std::string_view Locale::get(std::string_view key) const {
  const auto it = messages.find(key);
  // A missing key is returned as it is, so the view then refers to the caller's storage.
  return it == messages.end() ? key : std::string_view(it->second);
}

std::string locale_from_environment() {
  // LANG first: the product's order, not the POSIX precedence.
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
    const char* value = std::getenv(name);
    // A set but empty value is accepted here. Its normalised form "" is then rejected by
    // is_safe_code, which leads to English.
    if (value != nullptr && text::is_valid_utf8(value)) return value;
  }
  return std::string(kFallbackLocale);
}

std::string catalogue_dir() { return paths::app_resources_path() + "/locales"; }

void LocaleCell::init(const std::function<Locale()>& load) {
  // Concurrent callers block until the first load ends. The release store comes after value_ is
  // built, so a reader that sees ready_ also sees the value.
  std::call_once(once_, [&] {
    value_.emplace(load());
    ready_.store(true, std::memory_order_release);
  });
}

const Locale& LocaleCell::get_or_init_default(const std::string& dir) {
  // Once the value is set, this path skips call_once and the lambda entirely.
  if (!ready_.load(std::memory_order_acquire)) {
    init([&] { return Locale::load_from_dir(dir); });
  }
  return *value_;
}

void LocaleCell::init_with_locale(const std::string& dir, std::string_view code) {
  // The early return skips normalising the code; if this check loses a race, call_once still runs
  // at most one load.
  if (ready_.load(std::memory_order_acquire)) return;
  init([&] { return Locale::load_from_dir_with_locale(dir, normalize_locale(code)); });
}

const Locale* LocaleCell::get() const {
  // Never starts a load.
  return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
}

LocaleCell& INSTANCE() {
  // Never destroyed: callers keep the texts they looked up, and threads still
  // running while the process exits may look messages up.
  static LocaleCell& cell = *new LocaleCell();
  return cell;
}

// catalogue_dir() is computed on each call, even after the catalogue is set.
const Locale& instance() { return INSTANCE().get_or_init_default(catalogue_dir()); }

// Has no effect once instance() or an earlier init_locale has set the catalogue.
void init_locale(std::string_view code) { INSTANCE().init_with_locale(catalogue_dir(), code); }

}  // namespace zorv_pellux_common::locale
