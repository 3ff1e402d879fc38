// Fakes shared by the uninstaller's tests: a console that keeps its lines, a
// clock whose sleeps pass in no time, and tools that answer from a script.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "uninstaller/clock.h"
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

// Starts at an arbitrary reading; each sleep advances it and is recorded
// together with the time it began. `on_sleep` runs after each advance.
class FakeClock final : public Clock {
 public:
  time_point start = time_point{} + std::chrono::hours(1);
  time_point current = start;
  std::vector<std::pair<duration, duration>> sleeps;  // (began at, since start; length)
  std::function<void()> on_sleep;

  time_point now() override { return current; }
  void sleep_for(duration d) override {
    sleeps.emplace_back(current - start, d);
    current += d;
    if (on_sleep) on_sleep();
  }
  duration elapsed() const { return current - start; }
};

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
