// Writes the seeds of the fuzz targets whose input is laid out for
// FuzzedDataProvider or is a wire format, each into <dir>/<target>/<seed>:
//
//   fuzz_seed_writer DIR
//
// scripts/fuzz runs it before every fuzzing run. Each seed is written through
// SeedWriter in the order its target consumes the values, and checked to read
// back as written.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "agent.pb.h"
#include "pellux.pb.h"
#include "seed_writer.h"

namespace {

using pellux_fuzz::SeedWriter;

// Set once in main before any seed is written. Every write() call puts its files under this
// directory.
std::filesystem::path g_dir;
// Each seed that fails verify() adds one here, and main then exits with 1.
int g_faults = 0;

// Creates <dir>/<target> and any missing parents. It opens the file in binary mode, so the bytes
// go out unchanged, and replaces any file of the same name.
void write(std::string_view target, std::string_view name, const std::string& bytes) {
  const std::filesystem::path dir = g_dir / target;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Checks a SeedWriter seed before writing it. A seed that does not read back is reported and
// counted but still written.
void write(std::string_view target, std::string_view name, const SeedWriter& seed) {
  if (const std::string fault = seed.verify(); !fault.empty()) {
    // string_view is not null-terminated, so each one is printed with %.*s and its length.
    std::fprintf(stderr, "seed %.*s/%.*s does not read back: %s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(name.size()), name.data(), fault.c_str());
    ++g_faults;
  }
  write(target, name, seed.bytes());
}

// One detail entry as error_message reads it: key, then value.
SeedWriter& detail(SeedWriter& s, std::string_view key, std::string_view value) {
  // The caps of 24 for the key and 64 for the value must match what the error_message target
  // reads. A different cap would shift every value after it.
  return s.string(key, 24).string(value, 64);
}

// Each seed holds an int32 code, a detail count from 0 to 6, that many key/value pairs, and a
// tail. The counts given (2, 2, 3, 1) match the number of detail() calls in each seed.
void error_message() {
  pellux::ApiError api;
  api.set_code(static_cast<pellux::ErrorCode>(0x10000002));
  (*api.mutable_details())["profile_name"] = "Work";
  SeedWriter sizes;
  sizes.integral<std::int32_t>(0x1000000A).integral_in_range(0, 6, 2);
  // The tail is a serialised ApiError in this seed. The other seeds use an empty tail, two control
  // bytes, or text that is not a serialised message.
  detail(detail(sizes, "size", "2000000"), "limit", "1048576").remaining(api.SerializeAsString());
  write("error_message", "config_size", sizes);

  SeedWriter server;
  server.integral<std::int32_t>(0x10000013).integral_in_range(0, 6, 2);
  detail(detail(server, "server_message", "The daemon's own words"), "path", "/tmp/a\\b").remaining("");
  write("error_message", "server_message", server);

  SeedWriter own;
  own.integral<std::int32_t>(0x1000000B).integral_in_range(0, 6, 3);
  detail(detail(detail(own, "line", "{line}"), "limit", "{limit} bytes"), "flag", "{line}").remaining("\x01\x02");
  write("error_message", "placeholders", own);

  SeedWriter unknown;
  unknown.integral<std::int32_t>(0x1000004D).integral_in_range(0, 6, 1);
  detail(unknown, "profile_name", "caf\xC3\xA9").remaining("not an ApiError");
  write("error_message", "unknown_code", unknown);
}

// Each seed picks one of the seven fields, then a byte limit from 0 to 300, then the value as the
// rest of the input.
void input_validation() {
  // Field index in the target's table: ProfileName, Username, Password,
  // MfaCode, Path, PreferenceKey, PreferenceValue.
  struct Case {
    const char* name;
    std::size_t field;
    std::size_t max_bytes;
    std::string_view value;
  };
  const Case cases[] = {
      {"mfa", 3, 256, " 123 456 "},
      {"mfa_plus", 3, 300, "12+34"},
      {"password_tab", 2, 300, "pass\tword"},
      {"path_too_long", 4, 10, "/Users/alice/config.ovpn"},
      {"blank", 1, 64, " \xC2\xA0 "},
      {"c1_control", 0, 300, "caf\xC3\xA9 \xC2\x85"},
      {"not_utf8", 6, 300, "a\xFF"},
  };
  for (const Case& c : cases) {
    SeedWriter s;
    s.pick(c.field, 7).integral_in_range<std::size_t>(0, 300, c.max_bytes).remaining(c.value);
    write("input_validation", c.name, s);
  }
}

// The locale text is capped at 24 bytes and the JSON takes the rest. The catalogue case repeats
// the key MSG_A, so it tests a duplicate key.
void locale_catalogue() {
  const std::pair<const char*, std::pair<std::string_view, std::string_view>> cases[] = {
      {"catalogue",
       {"xx",
        R"({"MSG_A":{"text":"Hello {name}"},"MSG_B":{"text":"caf\u00e9","note":1},"MSG_A":{"text":"later"}})"}},
      {"skipped_members", {"en_US.UTF-8", R"({"MSG_C":"bare","MSG_D":{"text":5},"MSG_E":{"other":"x"},"MSG_F":{"text":""}})"}},
      {"not_an_object", {"fr/x", "[1,2]"}},
      {"trailing_text", {"zh_TW", "{} x"}},
      {"byte_order_mark", {"pt", "\xEF\xBB\xBF{}"}},
  };
  for (const auto& [name, c] : cases) {
    SeedWriter s;
    s.string(c.first, 24).remaining(c.second);
    write("locale_catalogue", name, s);
  }
}

// Each seed follows the fuzz_metrics_events layout: a name of up to 64 bytes, a provider index out
// of 3, the kind, then that kind's values.
void metrics_events() {
  SeedWriter by_name;
  // Name, then the built event: provider, kind 7 (device info) and its texts.
  by_name.string("CRM_ENABLED", 64).pick(0, 3).integral_in_range(0, 7, 7);
  for (std::string_view t : {"14.5.0", "arm64", "/Users/alice/x", "1.2.3", "en", "\xFF", "id"}) by_name.string(t, 48);
  write("metrics_events", "device_info", by_name);

  SeedWriter latency;
  // An empty name, the third provider, and kind 3 (CollectPostureLatency), which reads one
  // floating-point value after the provider.
  latency.string("", 64).pick(2, 3).integral_in_range(0, 7, 3).floating(false, 0xFFFFFFFFFFFFFFFFull);
  write("metrics_events", "latency", latency);

  SeedWriter crash;
  // Kind 1 (ApplicationCrashLog) ignores the provider but still reads it. Its two texts follow,
  // the first holding a /home/ path.
  crash.string("application_crash_log", 64).pick(1, 3).integral_in_range(0, 7, 1);
  crash.string("panicked at /home/bob/src/x.rs", 48).string("main", 48);
  write("metrics_events", "crash_log", crash);
}

// The layout matches fuzz_rollout_decision: a platform index out of 4, a base of up to 48 bytes,
// and an answer kind from 0 to 5. Kind 3 then reads a status from 100 to 599, a percentage from -2
// to 102, and two texts of up to 16 bytes each.
void rollout_decision() {
  // Platforms: OSX, OSX_ARM64, WPF, WPF_ARM64. Answers: 0 time-out,
  // 1 network, 2 other, 3 a written document, 4 and 5 a raw body.
  struct Document {
    const char* name;
    std::size_t platform;
    std::uint16_t status;
    std::int32_t percentage;
    std::string_view active, stable;
  };
  const Document documents[] = {
      {"in_rollout", 1, 200, 25, "1.2.3", "1.2.2"},
      {"stable", 0, 200, 0, "1.2.3", "1.2.2.7"},
      {"bad_stable", 0, 204, 0, "1.2.3", "1.2"},
      {"too_many_percent", 2, 200, 101, "1.2.3.4", ""},
      {"server_error", 3, 503, 50, "1.2.3", ""},
  };
  for (const Document& d : documents) {
    SeedWriter s;
    s.pick(d.platform, 4).string("https://updates.example.com", 48).integral_in_range(0, 5, 3);
    s.integral_in_range<std::uint16_t>(100, 599, d.status).integral_in_range(-2, 102, d.percentage);
    s.string(d.active, 16).string(d.stable, 16);
    write("rollout_decision", d.name, s);
  }
  SeedWriter array;
  // Kind 4 reads a raw uint16 status and takes the rest as the body. Here the body is a JSON array
  // rather than an object.
  array.pick(0, 4).string("https://a", 48).integral_in_range(0, 5, 4).integral<std::uint16_t>(200);
  array.remaining(R"(["1.2.3","1.2.0",0])");
  write("rollout_decision", "array_body", array);
  SeedWriter network;
  // Kind 1 is a network failure with a message of up to 16 bytes. The base is empty, so the
  // requested URL starts with "/".
  network.pick(1, 4).string("", 48).integral_in_range(0, 5, 1).string("refused", 16);
  write("rollout_decision", "network", network);
}

// A leading false selects the uid text, which is the rest of the input. The cases are a plain
// value, 4294967295 with a plus sign, 4294967296 with a leading zero, and a negative value.
void daemon_metadata() {
  for (const auto& [name, value] : {std::pair{"sudo_uid", "501"}, std::pair{"sudo_uid_max", "+4294967295"},
                                    std::pair{"sudo_uid_over", "04294967296"}, std::pair{"sudo_uid_sign", "-1"}}) {
    SeedWriter s;
    s.boolean(false).remaining(value);
    write("daemon_metadata", name, s);
  }
  // Entries: is it the tag key; when not, the key; then the value.
  SeedWriter tags;
  // A leading true selects tags, and 2 entries follow. The first is a tag value, "v1"; the second
  // is another key, "x-other", with the value "a".
  tags.boolean(true).integral_in_range(0, 4, 2);
  tags.boolean(true).string("v1", 32).boolean(false).string("x-other", 16).string("a", 32);
  tags.integral_in_range(0, 4, 1).boolean(true).string("v2", 32);
  tags.boolean(true).string("v2", 32);
  write("daemon_metadata", "poll_tags", tags);
  SeedWriter odd;
  // The key differs from a poll tag key only in case. The later entry carries a tab in its tag
  // value.
  odd.boolean(true).integral_in_range(0, 4, 1).boolean(false).string("X-Poll-Etag", 16).string("x", 32);
  odd.integral_in_range(0, 4, 1).boolean(true).string("tab\there", 32).boolean(false);
  write("daemon_metadata", "odd_tags", odd);
}

// The first number chooses the source: 0 takes the rest as the version file, 1 selects os-release,
// and 2 selects locale variables.
void system_facts() {
  for (const auto& [name, content] : {std::pair{"version", "1.2.3\n"}, std::pair{"version_short", "1.2"},
                                      std::pair{"version_padded", " \t14.5.0 \r\n"}}) {
    SeedWriter s;
    s.integral_in_range(0, 2, 0).remaining(content);
    write("system_facts", name, s);
  }
  // os-release: VERSION_ID or another key; lines before, each with CR LF or
  // not; the value; quoting (0 none, 1 single, 2 double); trailing blanks;
  // what follows.
  SeedWriter release;
  // The seed uses the VERSION_ID key and two lines before it, the first ending in CR LF and the
  // second not. The value holds quotes, a dollar sign and a backslash. It uses double quoting with
  // trailing blanks, and the tail contains a second VERSION_ID line.
  release.integral_in_range(0, 2, 1).boolean(true).integral_in_range(0, 3, 2);
  release.string("NAME=\"Debian GNU/Linux\"", 40).boolean(true).string("VERSION_ID_X=1", 40).boolean(false);
  release.string("14.5 \"beta\" $x \\", 40).integral_in_range(0, 2, 2).boolean(true);
  release.remaining("VERSION_ID=99\nID=debian\n");
  write("system_facts", "os_release", release);
  SeedWriter other_key;
  // The seed uses another key, "ID", with no lines before it. The value is "'quoted'" with single
  // quoting, no trailing blanks and an empty tail.
  other_key.integral_in_range(0, 2, 1).boolean(false).string("ID", 12).integral_in_range(0, 3, 0);
  other_key.string("'quoted'", 40).integral_in_range(0, 2, 1).boolean(false).remaining("");
  write("system_facts", "os_release_single", other_key);
  // LANG, LC_ALL, LC_MESSAGES: the value, then whether it is set.
  struct Variable {
    std::string_view value;
    bool set;
  };
  // In locale_lc_all, LANG is unset while the other two are set. In locale_lang, LC_MESSAGES is
  // unset. In locale_not_utf8, LANG holds a 0xFF byte and LC_ALL is set but empty.
  const std::pair<const char*, std::array<Variable, 3>> environments[] = {
      {"locale_lc_all", {{{"", false}, {"zh_TW.UTF-8", true}, {"pt_PT", true}}}},
      {"locale_lang", {{{"en_US.UTF-8", true}, {"de_DE", true}, {"", false}}}},
      {"locale_not_utf8", {{{"\xFF", true}, {"", true}, {"fr-CA", true}}}},
  };
  for (const auto& [name, variables] : environments) {
    SeedWriter s;
    s.integral_in_range(0, 2, 2);
    for (const Variable& v : variables) s.string(v.value, 24).boolean(v.set);
    write("system_facts", name, s);
  }
}

// These seeds are raw protobuf wire bytes, not SeedWriter layouts, so they are written without
// verify(). The repeated 1 puts a duplicate provider in the list.
void agent_request() {
  agent::CollectPostureRequest request;
  for (int p : {1, 2, 3, 1}) request.add_providers(static_cast<agent::Provider>(p));
  write("agent_request", "packed", request.SerializeAsString());
  request.Clear();
  request.add_providers(static_cast<agent::Provider>(7));
  // A negative enum value is encoded as a ten-byte varint.
  request.add_providers(static_cast<agent::Provider>(-1));
  write("agent_request", "outside_enum", request.SerializeAsString());
  // An unpacked run after the packed one, and a field of another number
  // (tag 2, length-delimited) that is skipped.
  write("agent_request", "mixed", request.SerializeAsString() + std::string("\x08\x02\x12\x01x", 5));
}

// Builds an HTTP/2 frame: a 24-bit length, then the type and flags, then a 32-bit stream id, then
// `length` zero bytes of payload.
void server_preface() {
  // First byte: 1 when the peer closes its side after sending.
  const auto frame = [](std::uint32_t length, unsigned char type, unsigned char flags, std::uint32_t stream) {
    std::string h;
    for (int shift : {16, 8, 0}) h += static_cast<char>((length >> shift) & 0xFF);
    h += static_cast<char>(type);
    h += static_cast<char>(flags);
    for (int shift : {24, 16, 8, 0}) h += static_cast<char>((stream >> shift) & 0xFF);
    return h + std::string(length, '\0');
  };
  const auto peer = [](bool closes) { return std::string(1, closes ? '\x01' : '\x00'); };
  // Type 4 is SETTINGS. Twelve zero bytes of payload make two 6-byte settings.
  write("server_preface", "settings", peer(false) + frame(12, 4, 0, 0));
  // An empty SETTINGS frame whose stream id has its reserved high bit set.
  write("server_preface", "settings_reserved_bit", peer(true) + frame(0, 4, 0, 0x80000000u));
  // Flag 1 on SETTINGS is ACK.
  write("server_preface", "settings_ack", peer(false) + frame(0, 4, 1, 0));
  // Type 1 is HEADERS, and flag 4 is END_HEADERS, on stream 1.
  write("server_preface", "headers", peer(true) + frame(6, 1, 4, 1));
  // Only the first 5 of the 9 header bytes are kept, so the header is cut short.
  write("server_preface", "short", peer(false) + frame(12, 4, 0, 0).substr(0, 5));
  // An HTTP/1.1 reply where the target expects a frame.
  write("server_preface", "http1", peer(true) + "HTTP/1.1 400 Bad Request\r\n\r\n");
}

}  // namespace

// Writes every group of seeds even after a fault. It exits with 2 on wrong usage and 1 when any
// seed failed to read back.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  g_dir = argv[1];
  error_message();
  input_validation();
  locale_catalogue();
  metrics_events();
  rollout_decision();
  daemon_metadata();
  system_facts();
  agent_request();
  server_preface();
  return g_faults == 0 ? 0 : 1;
}
