#include "agent/server/metric_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fake_clock.h"
#include "log_capture.h"

namespace ovra_vpn_client_agent::server {
namespace {

namespace metrics = zorv_pellux_common::metrics;
using pellux_testing::eventually;
using pellux_testing::FakeClock;
using std::chrono::milliseconds;

// Each try at the store costs this much time, so that the clock is not on a
// whole millisecond when the next write begins.
constexpr std::chrono::microseconds kTry{300};

// A store that another process keeps locked until `free_at` on the clock: a
// write waits for it within its patience and gives up at once when its stop
// is requested.
class LockedStoreRecorder final : public metrics::MetricsRecorder {
 public:
  LockedStoreRecorder(std::shared_ptr<FakeClock> clock, FakeClock::time_point free_at)
      : clock_(std::move(clock)), free_at_(free_at) {}

  void record(metrics::MetricEvent event) noexcept override {
    record_within(std::move(event), milliseconds(5000), {});
  }

  void record_within(metrics::MetricEvent event, milliseconds patience, std::stop_token stop) noexcept override {
    std::stop_callback wake(stop, [this] {
      std::lock_guard lock(mu_);
      changed_.notify_all();
    });
    std::unique_lock lock(mu_);
    const auto until = std::min(clock_->now() + patience, free_at_);
    waiting_until_ = until;
    zorv_pellux_common::wait_until(changed_, lock, *clock_, until, [&] { return stop.stop_requested(); });
    waiting_until_.reset();
    if (clock_->now() >= free_at_) {
      ++written_;
    } else {
      ++given_up_;
    }
    lock.unlock();
    clock_->sleep_for(kTry);
    (void)event;
  }

  int written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  int given_up() {
    std::lock_guard lock(mu_);
    return given_up_;
  }
  int finished() {
    std::lock_guard lock(mu_);
    return written_ + given_up_;
  }
  // The end of the store wait in progress, if one is.
  std::optional<FakeClock::time_point> waiting_until() {
    std::lock_guard lock(mu_);
    return waiting_until_;
  }

 private:
  std::shared_ptr<FakeClock> clock_;
  const FakeClock::time_point free_at_;
  std::mutex mu_;
  std::condition_variable changed_;
  int written_ = 0;
  int given_up_ = 0;
  std::optional<FakeClock::time_point> waiting_until_;
};

// Events queued when the agent stops: a store that stays locked holds the
// stop for the drain limit at most, whatever the number of events, and what
// is left then is dropped with one warning; a store that is free, or frees
// up within the limit, gets everything. The clock runs only as far as the
// store's waits in progress ask: the writer's gathering waits on the same
// clock, and ends with the stop.
TEST(MetricWriter, StopDrainsTheQueueWithinItsLimitAndDropsTheRestWithOneWarning) {
  const auto never = FakeClock::time_point::max();
  struct Case {
    const char* name;
    FakeClock::time_point free_at;
    int written;
    int given_up;
    std::optional<std::uint64_t> dropped;  // the warning's count; none: no warning
    std::chrono::microseconds stopped_at;  // on the clock
  };
  // The stop comes half a millisecond after the events: time is not counted
  // in whole milliseconds.
  const auto stop_at = std::chrono::microseconds(500);
  const Case cases[] = {
      {"free store", FakeClock::time_point{}, 30, 0, std::nullopt, stop_at + 30 * kTry},
      // The write waiting when the stop comes gives up; the next one waits
      // out what is left of the limit.
      {"locked throughout", never, 0, 2, 28, stop_at + MetricWriter::kDrainLimit + 2 * kTry},
      {"let go within the limit", FakeClock::time_point{} + milliseconds(1500), 29, 1, std::nullopt,
       milliseconds(1500) + 29 * kTry},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<FakeClock>(FakeClock::Waits::held);
    auto recorder = std::make_shared<LockedStoreRecorder>(clock, c.free_at);
    pellux_testing::LogCapture logs;
    std::optional<MetricWriter> writer(std::in_place, clock, recorder);
    for (int call = 0; call < 10; ++call) {
      writer->post({metrics::MetricEvent::AgentStart(), metrics::MetricEvent::AgentStart(),
                    metrics::MetricEvent::AgentStart()});
    }
    // A locked store holds the first write when the stop comes, and the stop
    // ends that wait without the clock moving.
    const bool locked_at_first = c.free_at != FakeClock::time_point{};
    if (locked_at_first) {
      ASSERT_TRUE(clock->wait_for_pending(1));
    }
    clock->advance(stop_at);
    auto stopped = std::async(std::launch::async, [&] { writer->stop(); });
    if (locked_at_first) {
      ASSERT_TRUE(eventually([&] { return recorder->finished() != 0; }, std::chrono::seconds(30))) << "the held write never ended";
    }
    // Then time moves to the end of each store wait as the writer begins it.
    ASSERT_TRUE(eventually([&] {
      if (stopped.wait_for(milliseconds(0)) == std::future_status::ready) return true;
      // Only the test moves the clock forward to a store wait's end, so a
      // wait whose end lies ahead is still in progress.
      if (const auto until = recorder->waiting_until(); until && *until > clock->now()) clock->advance_to(*until);
      return false;
    }, std::chrono::seconds(30))) << "stop never ended";

    EXPECT_EQ(clock->elapsed(), c.stopped_at);
    EXPECT_EQ(recorder->written(), c.written);
    EXPECT_EQ(recorder->given_up(), c.given_up);
    const auto dropped = logs.with_message("Metric events dropped at shutdown");
    if (c.dropped) {
      ASSERT_EQ(dropped.size(), 1u);
      EXPECT_EQ(dropped[0].level, zorv_pellux_common::logging::Level::Warn);
      EXPECT_EQ(dropped[0].field("dropped"), std::to_string(*c.dropped));
      EXPECT_EQ(dropped[0].field("limit_ms"), "2000");
    } else {
      EXPECT_TRUE(dropped.empty());
    }
    writer.reset();  // a stopped writer goes without waiting again
    EXPECT_EQ(logs.with_message("Metric events dropped at shutdown").size(), dropped.size());
  }
}

// While serving, an event's wait counts from its posting: behind a write that
// waited out the store's time-out, the events queued with it are each tried
// once without waiting, so the queue never falls further behind.
TEST(MetricWriter, AnEventWaitsNoLongerThanTheBusyTimeOutFromItsPosting) {
  auto clock = std::make_shared<FakeClock>(FakeClock::Waits::held);
  auto recorder = std::make_shared<LockedStoreRecorder>(clock, FakeClock::time_point::max());
  MetricWriter writer(clock, recorder);
  writer.post({metrics::MetricEvent::AgentStart(), metrics::MetricEvent::AgentStart(),
               metrics::MetricEvent::AgentStart()});
  ASSERT_TRUE(clock->wait_for_pending(1));
  clock->advance(milliseconds(5000));
  EXPECT_TRUE(eventually([&] { return recorder->given_up() >= 3; }, std::chrono::seconds(30)));
  EXPECT_EQ(recorder->given_up(), 3);
  EXPECT_EQ(clock->elapsed(), milliseconds(5000) + 3 * kTry);
  writer.stop();
}

}  // namespace
}  // namespace ovra_vpn_client_agent::server
