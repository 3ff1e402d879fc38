/*
 * Tests the mapping from daemon error codes to message templates, and the catalogue lookup that
 * may replace a template's English text with a translation. A global gtest environment points the
 * process locale at a German test catalogue before any test runs, so the process-wide lookup reads
 * that catalogue. The tests check several things: each contract code maps to a key; a key that
 * differs from the one built from the code's name is shared by several codes; some codes fall back
 * to a default key; and each English fallback logs one warn line carrying the code and the key.
 */
#include "daemon_sdk/localization.h"

#include <cctype>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/locale.h"
#include "daemon_contract/enums.h"
#include "daemon_sdk/error.h"
#include "log_capture.h"

namespace zorv_pellux_client_daemon_sdk::localization {
namespace {

namespace contract = zorv_pellux_client_daemon_contract;
using pellux_testing::LogCapture;
using zorv_pellux_common::logging::Level;

// Every test of this program sees the German test catalogue as the process's
// catalogue, set before the first lookup could load the bundle's.
class TestCatalogue : public testing::Environment {
 public:
  void SetUp() override {
    // When PELLUX_SOURCE_DIR is set it roots the testdata path. Otherwise the path is relative to
    // the working directory, for example ../../src/daemon_sdk/testdata/locales.
    const char* source = std::getenv("PELLUX_SOURCE_DIR");
    std::string dir = std::string(source ? source : "../..") + "/src/daemon_sdk/testdata/locales";
    // The locale name passed here picks the German catalogue from that directory for the whole
    // process.
    zorv_pellux_common::locale::INSTANCE().init_with_locale(dir, "de_DE.UTF-8");
  }
};
// gtest takes ownership of the environment. Running this registration in a namespace-scope
// initializer puts it in place before main starts the tests.
[[maybe_unused]] testing::Environment* const test_catalogue =
    testing::AddGlobalTestEnvironment(new TestCatalogue);

// "ProfileNotFound" -> "MSG_PROFILE_NOT_FOUND".
std::string key_by_name(std::string_view name) {
  std::string key = "MSG_";
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // An underscore goes before every capital except the first character, and each character is
    // upper-cased, so "TlsHandshakeError" becomes "MSG_TLS_HANDSHAKE_ERROR". The unsigned char
    // casts keep negative chars away from isupper and toupper.
    if (i > 0 && std::isupper(static_cast<unsigned char>(c))) key += '_';
    key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

TEST(MessageTemplates, EveryCodeHasAKeyAndKeysOffTheNamingRuleAreShared) {
  std::map<std::string_view, int> codes_per_key;
  // Counts how many error codes land on each key. Those key counts, the template table size and
  // the number of distinct template keys must all agree.
  for (auto code : contract::all_error_codes()) codes_per_key[message_template_for_code(contract::to_wire(code)).key]++;
  EXPECT_EQ(codes_per_key.size(), 57u);
  EXPECT_EQ(message_templates().size(), 57u);
  for (auto code : contract::all_error_codes()) {
    auto key = message_template_for_code(contract::to_wire(code)).key;
    // A code whose key is not the one built from its name must share that key with at least one
    // other code, so a single stray mismatch fails here.
    if (key != key_by_name(contract::name(code))) {
      EXPECT_GT(codes_per_key[key], 1) << contract::name(code) << " -> " << key;
    }
  }
  std::set<std::string_view> keys;
  for (const auto& t : message_templates()) {
    // Every template key has the MSG_ prefix and every template has English text; the set below
    // then shows that no key repeats in the table.
    EXPECT_TRUE(t.key.starts_with("MSG_"));
    EXPECT_FALSE(t.english.empty());
    keys.insert(t.key);
  }
  EXPECT_EQ(keys.size(), 57u);
}

TEST(MessageTemplates, SharedAndUnlistedCodes) {
  struct Case {
    std::int32_t code;
    std::string_view key;
  };
  // Codes sharing one key, plus codes such as -1 that fall back to MSG_UNKNOWN_ERROR.
  const Case cases[] = {
      {0x1000002C, "MSG_TLS_HANDSHAKE_ERROR"}, {0x10000034, "MSG_TLS_HANDSHAKE_ERROR"},
      {0x10000039, "MSG_TLS_HANDSHAKE_ERROR"}, {0x1000003B, "MSG_TLS_HANDSHAKE_ERROR"},
      {0x10000043, "MSG_TRANSPORT_ERROR"},     {0x1000003E, "MSG_PROXY_ERROR"},
      {0x10000044, "MSG_TUN_ERROR"},           {0x10000042, "MSG_EPKI_ERROR"},
      {0x10000018, "MSG_UNKNOWN_ERROR"},       {0x40000000, "MSG_UNKNOWN_ERROR"},
      {0x1000000D, "MSG_UNKNOWN_ERROR"},       {0x1000000E, "MSG_UNKNOWN_ERROR"},
      {0x1000004D, "MSG_UNKNOWN_ERROR"},       {0x40000006, "MSG_UNKNOWN_ERROR"},
      {-1, "MSG_UNKNOWN_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(message_template_for_code(c.code).key, c.key);
  }
  // The closed range 0x1000002C to 0x10000034 holds nine codes, and every one of them must map to
  // the TLS handshake key.
  for (std::int32_t code = 0x1000002C; code <= 0x10000034; ++code) {
    EXPECT_EQ(message_template_for_code(code).key, "MSG_TLS_HANDSHAKE_ERROR") << code;
  }
  // Templates come back raw, so the {flag} placeholder stays unfilled here; format_error_message
  // fills placeholders, as the last test shows.
  EXPECT_EQ(message_template_for_code(0x1000000F).english,
            "The line \"{flag}\" in the configuration file contains directives that are not supported. Remove it "
            "from the configuration file.");
  EXPECT_EQ(message_template_for_code(0x40000005).english,
            "The Ovra Client VPN software on your device has detected an anomaly and has disabled a feature that "
            "enforces your device's network routes. Please reach out to your IT administrator to remediate the "
            "issue.");
}

TEST(GetMessageTemplateForCode, FallsBackToEnglishWhenTheCatalogueHasNothingUsable) {
  const std::map<std::string, std::string, std::less<>> catalogue = {
      {"MSG_AUTH_FAILED", ""},
      {"MSG_PROFILE_IN_USE", "MSG_PROFILE_IN_USE"},
      {"MSG_PROFILE_NOT_FOUND", "Profil introuvable"},
  };
  // For an absent key the stub hands the key itself back, as a lookup that finds nothing would.
  CatalogueLookup lookup = [&](std::string_view key) -> std::string_view {
    auto it = catalogue.find(key);
    return it == catalogue.end() ? key : std::string_view(it->second);
  };
  struct Case {
    std::int32_t code;
    std::string_view expected;
    bool warned;
  };
  // Only a real translation is used without a warning. The empty entry, the entry equal to its own
  // key, and the key missing from the map each yield English plus one warn line.
  const Case cases[] = {
      {0x10000002, "Profil introuvable", false},
      {0x1000001A, "The provided credentials are incorrect. Check your login details and try again.", true},
      {0x10000007, "{profile_name} is currently connected. Disconnect to delete.", true},
      {0x10000003, "Profile is not connected", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh capture for each case, so the count of warn lines belongs to that single call.
    LogCapture logs;
    EXPECT_EQ(get_message_template_for_code_with(c.code, lookup), c.expected);
    auto lines = logs.with_message("Locale key missing or empty in JSON, using hardcoded English fallback");
    // ASSERT rather than EXPECT, so lines[0] is never read from an empty result.
    ASSERT_EQ(lines.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(lines[0].level, Level::Warn);
      EXPECT_EQ(lines[0].target, "zorv_pellux_client_daemon_sdk::localization");
      // The code field is logged in decimal: 0x1000001A appears as "268435482".
      EXPECT_EQ(lines[0].field("code"), std::to_string(c.code));
      EXPECT_EQ(lines[0].field("key"), message_template_for_code(c.code).key);
    }
  }
}

TEST(GetMessageTemplateForCode, ReadsTheProcessCatalogue) {
  LogCapture logs;
  EXPECT_EQ(get_message_template_for_code(0x10000046), "Die VPN-Sitzung ist abgelaufen. Bitte neu verbinden.");
  // A found translation logs nothing at all, not even events with other messages.
  EXPECT_TRUE(logs.events().empty());
  // Empty in the catalogue: English, with the warn line.
  EXPECT_EQ(get_message_template_for_code(0x1000001A),
            "The provided credentials are incorrect. Check your login details and try again.");
  // The empty catalogue entry produces exactly one warn line for this one call.
  EXPECT_EQ(logs.with_message("Locale key missing or empty in JSON, using hardcoded English fallback").size(), 1u);
  // A translation's placeholders are filled like the English ones.
  EXPECT_EQ(error::format_error_message(0x10000047, {{"path", "/etc/x"}}), "Zugriff auf '/etc/x' verweigert.");
}

}  // namespace
}  // namespace zorv_pellux_client_daemon_sdk::localization
