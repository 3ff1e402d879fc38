// The user-facing text of every daemon error code: a catalogue key ("MSG_..."),
// looked up in the process's localisation catalogue, with a built-in English
// text used when the catalogue has nothing usable for the key.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace zorv_pellux_client_daemon_sdk::localization {

struct MessageTemplate {
  std::string_view key;
  std::string_view english;
};

// Every template, in the order of the first code of each key; 57 entries.
std::span<const MessageTemplate> message_templates();

// The template of a code; codes the table does not list (including values the
// enumeration lacks) take "MSG_UNKNOWN_ERROR".
const MessageTemplate& message_template_for_code(std::int32_t code);

// Answers a catalogue key with its text, or with the key itself when the
// catalogue lacks it; the text must stay valid for the rest of the process.
using CatalogueLookup = std::function<std::string_view(std::string_view key)>;

// The template text of `code` from `lookup`, or the English text (with a warn
// line) when the catalogue's text is empty or is the key itself.
std::string_view get_message_template_for_code_with(std::int32_t code, const CatalogueLookup& lookup);

// The same, reading the process-wide catalogue; the first call loads it from
// the application's resources for the environment's locale unless the GUI set
// it before. The text stays valid for the rest of the process.
std::string_view get_message_template_for_code(std::int32_t code);

}  // namespace zorv_pellux_client_daemon_sdk::localization
