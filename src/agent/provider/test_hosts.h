// Fake native messaging hosts for the provider tests: small shell scripts in
// a scratch directory, plus helpers to run a provider on a runtime.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <expected>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/provider/provider.h"
#include "agent/provider/shared_rules.h"
#include "common/runtime/runtime.h"
#include "fixture_file.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace ovra_vpn_client_agent::provider::test_hosts {

// The agent ignores SIGPIPE so that a write to a host that is gone fails
// with BrokenPipe; the test program must do the same.
class IgnoreSigpipe : public ::testing::Environment {
 public:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

class FakeHosts {
 public:
  FakeHosts() : dir_("fake-host") {}

  // Writes an executable /bin/sh script with `body` and returns its path.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    const std::string path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Writes raw bytes to a file (a reply a script can `cat`) and returns its path.
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string read(const std::string& name) const {
    return pellux_testing::read_file(dir_ / name);
  }

  std::string path(const std::string& name) const { return dir_ / name; }

 private:
  pellux_testing::ScratchDir dir_;
};

inline CollectResult run(const PostureProvider& provider) {
  return zorv_pellux_common::runtime::process_runtime()->block_on(provider.collect());
}

// Runs a collection under a time limit, as the registry does.
inline std::expected<CollectResult, zorv_pellux_common::runtime::TimedOut> run_within(
    const PostureProvider& provider, std::chrono::milliseconds limit) {
  return zorv_pellux_common::runtime::process_runtime()->block_on(
      zorv_pellux_common::runtime::with_time_limit(provider.collect(), limit, *zorv_pellux_common::real_clock()));
}

// The little-endian 4-byte length prefix of `n`.
inline std::string le32(std::uint32_t n) {
  return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
          static_cast<char>((n >> 24) & 0xff)};
}

// No field of any captured log line holds a token-like text.
inline void expect_no_token_in_logs(const pellux_testing::LogCapture& logs) {
  for (const auto& e : logs.events()) {
    for (const auto& [k, v] : e.fields) EXPECT_EQ(v.find("eyJ"), std::string::npos) << e.message << " " << k;
  }
}

// What a host collection should give: `token`, or (when it is empty) a
// failure with `code` and `details`.
struct Outcome {
  std::string token;
  agent::ProviderErrorCode code = agent::ProviderErrorNone;
  Details details;
};

// Checks a result against what it should be.
inline void expect_outcome(const std::expected<std::string, ProviderError>& r, const Outcome& want,
                           const std::string& name) {
  if (want.token.empty()) {
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().code, want.code) << name;
    EXPECT_EQ(r.error().details, want.details) << name;
  } else {
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
    EXPECT_EQ(*r, want.token) << name;
  }
}

// Checks a host collection's result and its outcome line: `collected` with
// the token's length, or `failed` with the details in their debug form; and
// that no log line shows a token.
inline void expect_host_outcome(const CollectResult& r, const Outcome& want, const pellux_testing::LogCapture& logs,
                                std::string_view collected, std::string_view failed, const std::string& name) {
  expect_outcome(r, want, name);
  if (want.token.empty()) {
    const auto lines = logs.with_message(failed);
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_EQ(lines[0].field("details"), details_debug_string(want.details)) << name;
  } else {
    const auto lines = logs.with_message(collected);
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_EQ(lines[0].field("token_len"), std::to_string(want.token.size())) << name;
  }
  expect_no_token_in_logs(logs);
}

}  // namespace ovra_vpn_client_agent::provider::test_hosts
