#include "common/metrics/recorder.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv_pellux_common::metrics {
namespace {

// The global recorder is set once per process, so every test that installs
// one runs its body in a child process; a failed expectation there fails the
// test through the child's exit status.
void in_child(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

class ListRecorder : public MetricsRecorder {
 public:
  void record(MetricEvent event) noexcept override {
    std::lock_guard lock(mu_);
    names_.emplace_back(event.name());
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> names_;
};

TEST(GlobalRecorderTest, RecordDropsEventsUntilARecorderIsInstalledAndTheFirstStays) {
  in_child([] {
    EXPECT_EQ(GLOBAL_RECORDER.get(), nullptr);
    record(MetricEvent::AgentStart());  // dropped: nothing installed

    auto first = std::make_shared<ListRecorder>();
    auto second = std::make_shared<ListRecorder>();
    EXPECT_FALSE(GLOBAL_RECORDER.install(nullptr));
    EXPECT_TRUE(GLOBAL_RECORDER.install(first));
    EXPECT_FALSE(GLOBAL_RECORDER.install(second));
    EXPECT_EQ(GLOBAL_RECORDER.get(), first.get());

    // The slot keeps its own share.
    ListRecorder* installed = first.get();
    first.reset();
    record(MetricEvent::AgentAlreadyRunning());
    record(MetricEvent::ApplicationCrashLog("gui", "boom"));
    EXPECT_EQ(installed->names(), (std::vector<std::string>{"AGENT_ALREADY_RUNNING", "application_crash"}));
    EXPECT_TRUE(second->names().empty());
  });
}

}  // namespace
}  // namespace zorv_pellux_common::metrics
