// The message catalogue of the process: message keys ("MSG_...") to texts in
// the user's language, read from one JSON file per locale in the bundle's
// resources. One catalogue per process, set once by the first of two
// initialisations and never replaced; every failure ends in a usable
// catalogue (English, or empty) and is only logged.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zorv_pellux_common::locale {

using Messages = std::map<std::string, std::string, std::less<>>;

struct Locale {
  // The normalised code that was asked for, also when English or nothing was
  // loaded instead.
  std::string locale;
  // Empty when no file could be loaded.
  Messages messages;

  // Loads content_<code>.json from `dir`, else content_en.json, else nothing.
  // `code` is used as given (already normalised). Never fails.
  static Locale load_from_dir_with_locale(const std::string& dir, std::string_view code);

  // As load_from_dir_with_locale, for the normalised locale of the
  // environment (locale_from_environment).
  static Locale load_from_dir(const std::string& dir);

  // The message for `key`, or `key` itself when there is none. The view lives
  // as long as this Locale (or the caller's key).
  std::string_view get(std::string_view key) const;
};

// The code before the first ".", lower-cased; any "zh..." becomes "zh-Hant"
// (when it contains "hant", "tw", "hk" or "mo") or "zh-Hans"; any "pt..."
// becomes "pt_BR"; anything else is cut before its first "_" or "-".
// en_US.UTF-8 gives en, zh_TW.UTF-8 gives zh-Hant, C gives c.
std::string normalize_locale(std::string_view code);

// The messages of content_<code>.json in `dir`, or nothing when the code is
// not safe in a file name (empty, or a character other than ASCII letters,
// digits, "_", "-"), or the file cannot be read or is not a JSON object.
// Members whose value is not an object with a string "text" are skipped.
std::optional<Messages> load_locale_file(const std::string& dir, std::string_view code);

// The first of LANG, LC_ALL, LC_MESSAGES that is set and valid UTF-8 (the empty
// text counts as set), else "en". Not normalised.
std::string locale_from_environment();

// The catalogue directory of the installed bundle: <resources>/locales.
std::string catalogue_dir();

// A catalogue that is set once: the first initialisation wins; concurrent
// callers wait for it; afterwards it is read without locks.
class LocaleCell {
 public:
  // The catalogue, first set to Locale::load_from_dir(dir) when still unset.
  const Locale& get_or_init_default(const std::string& dir);
  // When still unset, sets it to Locale::load_from_dir_with_locale(dir,
  // normalize_locale(code)); otherwise does nothing and logs nothing.
  void init_with_locale(const std::string& dir, std::string_view code);
  // The catalogue, or null while unset.
  const Locale* get() const;

 private:
  void init(const std::function<Locale()>& load);

  std::once_flag once_;
  std::optional<Locale> value_;
  std::atomic<bool> ready_{false};
};

// The process-wide catalogue.
LocaleCell& INSTANCE();

// The process-wide catalogue, set from the environment's locale and
// catalogue_dir() if nothing has set it yet (the first message lookup).
const Locale& instance();

// Sets the process-wide catalogue for `code` from catalogue_dir() unless it is
// already set (the GUI's own choice of locale).
void init_locale(std::string_view code);

}  // namespace zorv_pellux_common::locale
