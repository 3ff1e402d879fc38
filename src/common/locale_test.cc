/*
 * Tests the catalogue code through its public functions, checking the results and also each event
 * logged, captured with LogCapture. CatalogueDir writes content_<code>.json files into a scratch
 * directory, and ScopedEnv sets the locale variables for one test and restores them afterwards.
 * The tests cover normalisation, parsing, file failures, the chain from the requested locale to
 * English to an empty catalogue, the order in which the environment is read, the set-once cell
 * under concurrency, and the process catalogue surviving exit.
 */
#include "common/locale.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "scratch_dir.h"
#include "fixture_file.h"

namespace zorv_pellux_common::locale {
namespace {

namespace fs = std::filesystem;
using logging::Level;

// These must match the texts in locale.cc character for character, because events are found by
// message.
constexpr const char* kUnparseable =
    "Bundled locale file is present but unparseable \u2014 falling back to English";
constexpr const char* kNoFiles = "No locale files loaded \u2014 all lookups will return raw keys";

// A scratch directory holding catalogue files "content_<code>.json".
class CatalogueDir : public pellux_testing::ScratchDir {
 public:
  CatalogueDir() : ScratchDir("facts-locale") {}
  void write(const std::string& code, const std::string& content) const {
    pellux_testing::write_fixture(file(code), content);
  }
  // Builds the same name load_locale_file joins, so the logged "path" field can be compared with
  // it.
  std::string file(const std::string& code) const { return *this / ("content_" + code + ".json"); }
};

// Sets (or unsets) the locale variables for one test and restores them.
class ScopedEnv {
 public:
  ScopedEnv(std::optional<std::string> lang, std::optional<std::string> lc_all,
            std::optional<std::string> lc_messages) {
    set("LANG", lang);
    set("LC_ALL", lc_all);
    set("LC_MESSAGES", lc_messages);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // Keeping unset (nullopt) apart from set-but-empty lets the destructor restore an empty value
    // as empty, not remove it.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// German lacks MSG_B, which shows there is no per-key fallback to English.
const std::string kEnglish = R"({"MSG_A": {"text": "Alpha"}, "MSG_B": {"text": "Beta"}})";
const std::string kGerman = R"({"MSG_A": {"text": "Alfa"}})";

TEST(LocaleTest, NormalizeLocale) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"en_US.UTF-8", "en"}, {"en", "en"},          {"de_DE", "de"},
      {"fr-CA", "fr"},       {"C", "c"},            {"x", "x"},
      {"zh_TW.UTF-8", "zh-Hant"}, {"zh-HK", "zh-Hant"}, {"zh_Hant_TW", "zh-Hant"},
      {"zh_MO", "zh-Hant"},  {"zhtw", "zh-Hant"},   {"zh_CN", "zh-Hans"},
      {"zh", "zh-Hans"},     {"ZH_SG", "zh-Hans"},  {"pt_PT", "pt_BR"},
      {"pt", "pt_BR"},       {"PT-br", "pt_BR"},    {"../etc/passwd", ""},
      {"", ""},              {"fr/x", "fr/x"},      {"EN_GB@euro", "en"},
      {"\u212a\u212a_X", "kk"},  // Kelvin signs lower-case to ASCII k
      {"z", "z"},            {"p", "p"},
  };
  // Traces: "../etc/passwd" is cut at its first "." to "", "EN_GB@euro" is lower-cased and cut at
  // "_" to "en", and "z" and "p" start with neither "zh" nor "pt".
  for (const auto& c : cases) EXPECT_EQ(normalize_locale(c.in), c.out) << c.in;
}

TEST(LocaleTest, CatalogueContent) {
  struct Case {
    std::string name;
    std::string content;
    std::optional<Messages> expected;  // nothing: the unparseable error line
  } cases[] = {
      {"plain", kEnglish, Messages{{"MSG_A", "Alpha"}, {"MSG_B", "Beta"}}},
      {"empty object", "{}", Messages{}},
      {"surrounding JSON white space", " \t\r\n{}\n\n", Messages{}},
      {"skipped members",
       R"({"MSG_S": "bare", "MSG_B": {"text": "T", "note": "n"}, "MSG_N": {"text": 5},
           "MSG_X": {"other": "x"}, "MSG_L": [1], "MSG_E": {"text": ""}})",
       Messages{{"MSG_B", "T"}, {"MSG_E", ""}}},
      {"later duplicate counts", R"({"K": {"text": "one"}, "K": {"text": "two"}})",
       Messages{{"K", "two"}}},
      {"later invalid duplicate", R"({"K": {"text": "one"}, "K": "two"})", Messages{}},
      {"escapes", R"({"K": {"text": "a\"b\u00e9\n"}})", Messages{{"K", "a\"b\u00e9\n"}}},
      {"array", R"([{"text": "x"}])", std::nullopt},
      {"string", R"("x")", std::nullopt},
      {"trailing text", R"({"K": {"text": "x"}} x)", std::nullopt},
      {"two objects", "{}{}", std::nullopt},
      {"empty file", "", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"truncated", R"({"K": {"text": "x"})", std::nullopt},
      {"lone surrogate", R"({"K": {"text": "\ud800"}})", std::nullopt},
      {"comment", "{} // c", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh directory, so no earlier file is left over.
    CatalogueDir dir;
    dir.write("de", c.content);
    pellux_testing::LogCapture capture;
    EXPECT_EQ(load_locale_file(dir.path(), "de"), c.expected);
    const auto errors = capture.with_message(kUnparseable);
    if (c.expected) {
      // A successful parse logs nothing at all, because load_locale_file logs only on its failure
      // paths.
      EXPECT_TRUE(capture.events().empty());
    } else {
      // Exactly one error line is expected for each unparseable case, including the byte-order
      // mark case that never reaches the parser.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].level, Level::Error);
      EXPECT_EQ(errors[0].target, "zorv_pellux_common::locale");
      EXPECT_EQ(errors[0].field("locale"), "de");
      EXPECT_EQ(errors[0].field("path"), dir.file("de"));
      // The parser's own text; only its presence is ours.
      EXPECT_TRUE(errors[0].has_field("error"));
      EXPECT_NE(errors[0].field("error"), "");
    }
  }
}

TEST(LocaleTest, FileFailures) {
  CatalogueDir dir;
  // The content is not valid UTF-8, so the read fails with a kind other than NotFound and a
  // warning is expected.
  dir.write("latin1", "{\"K\": {\"text\": \"caf\xe9\"}}");
  // A directory with a catalogue's name also fails the read without being "not found".
  fs::create_directory(dir.file("isdir"));

  struct Case {
    std::string code;
    Level level;
    std::string message;
    std::string path;
    std::string error;
  } cases[] = {
      {"de", Level::Debug, "Locale file not found, will fall back", dir.file("de"), "<absent>"},
      {"latin1", Level::Warn, "Failed to read locale file", dir.file("latin1"),
       "stream did not contain valid UTF-8"},
      {"isdir", Level::Warn, "Failed to read locale file", dir.file("isdir"),
       "Is a directory (os error 21)"},
      {"", Level::Warn, "Rejected unsafe locale code for file path", "<absent>", "<absent>"},
      {"fr/x", Level::Warn, "Rejected unsafe locale code for file path", "<absent>", "<absent>"},
      {"..", Level::Warn, "Rejected unsafe locale code for file path", "<absent>", "<absent>"},
      {"en US", Level::Warn, "Rejected unsafe locale code for file path", "<absent>", "<absent>"},
      {"\u00e9", Level::Warn, "Rejected unsafe locale code for file path", "<absent>", "<absent>"},
  };
  // The rejected codes log only the locale field, and a missing file logs no error field; those
  // absent fields are expected as "<absent>".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    pellux_testing::LogCapture capture;
    EXPECT_EQ(load_locale_file(dir.path(), c.code), std::nullopt);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, c.level);
    EXPECT_EQ(events[0].message, c.message);
    // The locale field carries the code exactly as passed, including the empty one.
    EXPECT_EQ(events[0].field("locale"), c.code);
    EXPECT_EQ(events[0].field("path"), c.path);
    EXPECT_EQ(events[0].field("error"), c.error);
  }
}

TEST(LocaleTest, UnsafeCodeTouchesNoFile) {
  // A file the unsafe code would reach if it were used as a path.
  CatalogueDir dir;
  fs::create_directory(dir.path() + "/content_x");
  pellux_testing::write_fixture(dir.path() + "/content_x/y.json", kEnglish);
  // "x/y" would join to content_x/y.json, which exists, but the "/" fails is_safe_code first.
  EXPECT_EQ(load_locale_file(dir.path(), "x/y"), std::nullopt);
}

TEST(LocaleTest, LoadingFallsBackToEnglishThenToNothing) {
  CatalogueDir dir;
  dir.write("en", kEnglish);
  dir.write("de", kGerman);
  dir.write("fr", "[]");

  {
    pellux_testing::LogCapture capture;
    const Locale de = Locale::load_from_dir_with_locale(dir.path(), "de");
    EXPECT_EQ(de.locale, "de");
    EXPECT_EQ(de.get("MSG_A"), "Alfa");
    EXPECT_EQ(de.get("MSG_B"), "MSG_B");  // no per-key fallback to English
    const auto ok = capture.with_message("Locale loaded successfully");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].level, Level::Debug);
    EXPECT_EQ(ok[0].field("locale"), "de");
    EXPECT_EQ(ok[0].field("dir"), dir.path());
  }
  // Three different failures all reach English: "it" has no file, "fr" holds "[]" and is
  // unparseable, and "" is unsafe. The requested code is kept in each case.
  for (const std::string code : {"it", "fr", ""}) {
    SCOPED_TRACE(code);
    pellux_testing::LogCapture capture;
    const Locale l = Locale::load_from_dir_with_locale(dir.path(), code);
    EXPECT_EQ(l.locale, code);
    EXPECT_EQ(l.get("MSG_A"), "Alpha");
    const auto fb = capture.with_message("Requested locale unavailable, loaded English fallback");
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_EQ(fb[0].level, Level::Debug);
    EXPECT_EQ(fb[0].field("locale"), code);
    EXPECT_EQ(fb[0].field("fallback"), "en");
    EXPECT_EQ(fb[0].field("dir"), dir.path());
  }
  {
    CatalogueDir empty;
    pellux_testing::LogCapture capture;
    // Asking for "en" in an empty directory gives two NotFound debug lines, one per attempt, and
    // then the warning.
    const Locale en = Locale::load_from_dir_with_locale(empty.path(), "en");
    EXPECT_EQ(en.locale, "en");
    EXPECT_TRUE(en.messages.empty());
    EXPECT_EQ(en.get("MSG_A"), "MSG_A");
    // The English file is tried twice when it is the one asked for.
    EXPECT_EQ(capture.with_message("Locale file not found, will fall back").size(), 2u);
    const auto none = capture.with_message(kNoFiles);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].level, Level::Warn);
    EXPECT_EQ(none[0].field("locale"), "en");
    EXPECT_EQ(none[0].field("dir"), empty.path());
  }
  {
    // An empty catalogue that parses is used as it is.
    CatalogueDir d;
    d.write("en", kEnglish);
    d.write("nl", "{}");
    const Locale nl = Locale::load_from_dir_with_locale(d.path(), "nl");
    EXPECT_TRUE(nl.messages.empty());
    EXPECT_EQ(nl.get("MSG_A"), "MSG_A");
  }
}

TEST(LocaleTest, EnvironmentOrderIsLangFirst) {
  struct Case {
    std::optional<std::string> lang, lc_all, lc_messages;
    std::string chosen;
  } cases[] = {
      {"en_US.UTF-8", "de_DE", "fr_FR", "en_US.UTF-8"},
      {std::nullopt, "de_DE", "fr_FR", "de_DE"},
      {std::nullopt, std::nullopt, "fr_FR", "fr_FR"},
      {std::nullopt, std::nullopt, std::nullopt, "en"},
      {"", "de_DE", std::nullopt, ""},  // set but empty still counts
      {"\xff", "\xfe", "it_IT", "it_IT"},  // not UTF-8: skipped
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.lang, c.lc_all, c.lc_messages);
    // The ScopedEnv is destroyed at the end of each iteration, so the cases cannot leak into each
    // other.
    EXPECT_EQ(locale_from_environment(), c.chosen);
  }
}

TEST(LocaleTest, LoadFromDirUsesTheEnvironment) {
  CatalogueDir dir;
  dir.write("en", kEnglish);
  dir.write("de", kGerman);
  {
    ScopedEnv env("de_DE.UTF-8", std::nullopt, std::nullopt);
    const Locale l = Locale::load_from_dir(dir.path());
    EXPECT_EQ(l.locale, "de");
    EXPECT_EQ(l.get("MSG_A"), "Alfa");
  }
  {
    // LANG is unset, so LC_ALL's "sv_SE" gives "sv". It has no file, so English is loaded.
    ScopedEnv env(std::nullopt, "sv_SE", std::nullopt);
    const Locale l = Locale::load_from_dir(dir.path());
    EXPECT_EQ(l.locale, "sv");
    EXPECT_EQ(l.get("MSG_A"), "Alpha");
  }
  {
    // The empty LANG wins over LC_ALL, normalises to "" and is rejected as unsafe, which leads to
    // English.
    ScopedEnv env("", "de_DE", std::nullopt);
    pellux_testing::LogCapture capture;
    const Locale l = Locale::load_from_dir(dir.path());
    EXPECT_EQ(l.locale, "");
    EXPECT_EQ(l.get("MSG_A"), "Alpha");
    EXPECT_TRUE(capture.contains("Rejected unsafe locale code for file path"));
  }
}

TEST(LocaleTest, CellIsSetOnceByTheFirstInitialisation) {
  CatalogueDir dir;
  dir.write("en", kEnglish);
  dir.write("de", kGerman);
  {
    LocaleCell cell;
    EXPECT_EQ(cell.get(), nullptr);
    // The code is normalised by the cell, so "de_DE.UTF-8" loads "de".
    cell.init_with_locale(dir.path(), "de_DE.UTF-8");
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(cell.get()->locale, "de");
    pellux_testing::LogCapture capture;
    // The second initialisation and the later default lookup both find the cell set. They neither
    // reload, even with LANG now en_US, nor log.
    cell.init_with_locale(dir.path(), "en");
    ScopedEnv env("en_US", std::nullopt, std::nullopt);
    EXPECT_EQ(cell.get_or_init_default(dir.path()).locale, "de");
    EXPECT_TRUE(capture.events().empty());
  }
  {
    LocaleCell cell;
    ScopedEnv env("de_DE", std::nullopt, std::nullopt);
    const Locale& first = cell.get_or_init_default(dir.path());
    EXPECT_EQ(first.get("MSG_A"), "Alfa");
    cell.init_with_locale(dir.path(), "en");
    // Same address: the first catalogue is never replaced.
    EXPECT_EQ(&cell.get_or_init_default(dir.path()), &first);
    EXPECT_EQ(cell.get()->locale, "de");
  }
  {
    // A code that normalises to the empty text is rejected; English is used.
    LocaleCell cell;
    // Cut at its first ".", this code normalises to "", which is unsafe, so English is used while
    // locale stays "".
    cell.init_with_locale(dir.path(), "../../etc/passwd");
    EXPECT_EQ(cell.get()->locale, "");
    EXPECT_EQ(cell.get()->get("MSG_A"), "Alpha");
  }
}

TEST(LocaleTest, ConcurrentFirstUsersSeeOneCatalogue) {
  CatalogueDir dir;
  dir.write("en", kEnglish);
  dir.write("de", kGerman);
  LocaleCell cell;
  pellux_testing::LogCapture capture;
  // Sized up front, so each thread writes only its own element and the vector is never resized.
  std::vector<const Locale*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Even threads race an explicit "de" initialisation against the default initialisation of
      // the odd threads; whichever comes first decides.
      if (i % 2 == 0) cell.init_with_locale(dir.path(), "de");
      seen[i] = &cell.get_or_init_default(dir.path());
    });
  }
  for (auto& t : threads) t.join();
  // Equal pointers show that every thread received the one stored Locale.
  for (const Locale* l : seen) EXPECT_EQ(l, seen[0]);
  // Exactly one load ran.
  EXPECT_EQ(capture.with_message("Locale loaded successfully").size() +
                capture.with_message("Requested locale unavailable, loaded English fallback")
                    .size(),
            1u);
}

// Threads still running while the process exits (log writers, runtime
// workers) may look messages up, and callers keep the texts they got.
TEST(LocaleTest, ProcessCatalogueOutlivesStaticDestruction) {
  // In this style the child is a freshly started run of the test binary, so INSTANCE() is first
  // set inside the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Long enough to live on the heap, so a freed text shows.
        static constexpr const char* kText = "a message far longer than a short-string buffer";
        // Registered before the catalogue's first use, so it runs after
        // whatever that use registers for the exit.
        std::atexit([] {
          // Exit handlers run in reverse order of registration, so this one runs after the
          // clean-ups registered later. The leaked cell is still readable then.
          const Locale* l = INSTANCE().get();
          // _Exit ends the process at once with 0 for an intact text, or 3 when the catalogue is
          // unset or the text differs.
          std::_Exit(l != nullptr && l->get("MSG_A") == kText ? 0 : 3);
        });
        CatalogueDir dir;
        dir.write("de", std::string(R"({"MSG_A": {"text": ")") + kText + "\"}}");
        INSTANCE().init_with_locale(dir.path(), "de");
        fs::remove_all(dir.path());  // exit() skips the destructor
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorv_pellux_common::locale
