// Fakes shared by the uninstaller's tests: a console that keeps its lines, a
// clock whose sleeps pass in no time, and tools that answer from a script.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "fake_clock.h"
#include "uninstaller/console.h"
#include "uninstaller/tools.h"

namespace ovra_client_vpn_uninstaller::testing {

class RecordingConsole final : public Console {
 public:
  std::vector<std::string> lines;

 protected:
  void write_line(std::string_view prefix, std::string_view message) override {
    lines.push_back(std::string(prefix) + std::string(message));
  }
};

// Each sleep passes at once and is recorded; `on_sleep` runs after each.
using pellux_testing::FakeClock;

// Answers each run with `script(tool, arguments)` and records the call as
// "<tool> <arg> <arg>..." with the time since the clock's start when a clock
// is given.
class FakeTools final : public ToolRunner {
 public:
  struct Call {
    std::string command;
    ToolOutput output;
    Clock::duration at;
  };
  std::vector<Call> calls;
  std::function<ToolOutcome(std::string_view tool, const std::vector<std::string>& arguments)> script;
  FakeClock* clock = nullptr;

  ToolOutcome run(std::string_view tool, const std::vector<std::string>& arguments, ToolOutput output) override {
    std::string command(tool);
    for (const auto& a : arguments) command += " " + a;
    calls.push_back({command, output, clock != nullptr ? clock->elapsed() : Clock::duration{}});
    return script(tool, arguments);
  }

  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.command);
    return out;
  }
};

}  // namespace ovra_client_vpn_uninstaller::testing
