// Captures log events in tests: while a LogCapture lives, every event of the
// process goes to it instead of the installed sink.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/log/log.h"

namespace pellux_testing {

struct CapturedEvent {
  zorv_pellux_common::logging::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field named `name`, or "<absent>".
  std::string field(std::string_view name) const {
    for (const auto& [k, v] : fields) {
      if (k == name) return v;
    }
    return "<absent>";
  }
  bool has_field(std::string_view name) const { return field(name) != "<absent>"; }
};

class LogCapture : public zorv_pellux_common::logging::EventSink {
 public:
  LogCapture() : override_(this) {}

  bool enabled(zorv_pellux_common::logging::Level, std::string_view) const override { return true; }

  void write(const zorv_pellux_common::logging::Event& e) override {
    CapturedEvent c{e.level, std::string(e.target), std::string(e.message), {}};
    for (const auto& f : e.fields) c.fields.emplace_back(std::string(f.name), f.value);
    std::lock_guard lock(mu_);
    events_.push_back(std::move(c));
  }

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Events whose message equals `message`.
  std::vector<CapturedEvent> with_message(std::string_view message) const {
    std::vector<CapturedEvent> out;
    for (auto& e : events()) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }

  bool contains(std::string_view message) const { return !with_message(message).empty(); }

  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;
  zorv_pellux_common::logging::SinkOverride override_;
};

}  // namespace pellux_testing
