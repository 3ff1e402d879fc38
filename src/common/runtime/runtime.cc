#include "common/runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/executor_work_guard.hpp>

#include "common/runtime/blocking_pool.h"
#include "common/log/log.h"
#include "common/base/platform/system_platform.h"
#include "common/base/thread_start.h"

namespace zorv_pellux_common::runtime {

namespace {
constexpr std::string_view kTarget = "zorv_pellux_common::runtime";

// How long the last worker goes on running the cancelled tasks after a stop,
// for a task that ignores its cancellation or waits for a peer that never
// answers.
constexpr auto kUnwindLimit = std::chrono::seconds(5);
constexpr auto kUnwindStep = std::chrono::milliseconds(100);

std::atomic<TaskFailureReporter> task_failure_reporter{nullptr};

}  // namespace

namespace detail {

struct Core {
  Core(std::shared_ptr<const Clock> c, int workers, const Options& options)
      : clock(std::move(c)), io(workers), pool(clock, options.max_blocking_threads, options.blocking_keep_alive) {}

  const std::shared_ptr<const Clock> clock;
  asio::io_context io;  // outlives every member below that refers to it
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  BlockingPool pool;

  std::mutex tasks_mutex;
  std::condition_variable tasks_ended;
  // Guarded by tasks_mutex: all below.
  std::unordered_map<std::uint64_t, std::shared_ptr<TaskEntry>> tasks;
  std::uint64_t next_task_id = 1;
  bool shut_down = false;
  // Set together with the context's stop.
  bool stopped = false;
  std::size_t running_workers = 0;
};

asio::io_context& context(Core& core) { return core.io; }

void submit_blocking(const std::shared_ptr<Core>& core, BlockingJob job) { core->pool.submit(std::move(job)); }

std::shared_ptr<TaskEntry> register_task(const std::shared_ptr<Core>& core) {
  std::lock_guard lock(core->tasks_mutex);
  if (core->shut_down) return nullptr;
  auto entry = std::make_shared<TaskEntry>(asio::make_strand(core->io.get_executor()), core->next_task_id++);
  core->tasks.emplace(entry->id, entry);
  return entry;
}

void task_started(Core& core, const std::shared_ptr<TaskEntry>& entry) {
  bool cancel;
  {
    std::lock_guard lock(core.tasks_mutex);
    entry->started = true;
    cancel = entry->cancel_requested;
  }
  if (cancel) asio::post(entry->strand, [entry] { entry->signal.emit(asio::cancellation_type::all); });
}

void unregister_task(Core& core, std::uint64_t id) {
  std::lock_guard lock(core.tasks_mutex);
  core.tasks.erase(id);
  if (core.tasks.empty()) core.tasks_ended.notify_all();
}

void report_task_failure(std::exception_ptr error, const std::source_location& spawned_at) noexcept {
  const TaskFailureReporter reporter = task_failure_reporter.load(std::memory_order_acquire);
  try {
    std::rethrow_exception(error);
  } catch (const asio::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return;
    if (reporter != nullptr && reporter(error, spawned_at)) return;
    logging::error(kTarget, "Task failed with an exception", logging::field("error", e.what()));
  } catch (const std::exception& e) {
    if (reporter != nullptr && reporter(error, spawned_at)) return;
    logging::error(kTarget, "Task failed with an exception", logging::field("error", e.what()));
  } catch (...) {
    if (reporter != nullptr && reporter(error, spawned_at)) return;
    logging::error(kTarget, "Task failed with an exception", logging::field("error", "unknown exception"));
  }
}

}  // namespace detail

namespace {

// Runs `step` until it reports no more work (false), reporting what a
// completion handler throws and carrying on.
template <class Step>
void serve(Step step) {
  for (;;) {
    try {
      if (!step()) return;
    } catch (...) {
      // Only a completion handler of a caller can throw here.
      detail::report_task_failure(std::current_exception(), std::source_location::current());
    }
  }
}

bool has_tasks(detail::Core& core) {
  std::lock_guard lock(core.tasks_mutex);
  return !core.tasks.empty();
}

// After a stop, the tasks shutdown cancelled still wait in the context for
// their turn. Rather than destroy them there (which races with threads that
// complete operations into the context), let them take the cancellation and
// end as usual: their waiters get operation_aborted. Whatever is still there
// after the time limit is left alone, never freed under another thread.
void finish_cancelled_tasks(detail::Core& core) {
  core.io.restart();
  const Clock& clock = *core.clock;
  const auto end = clock.now() + kUnwindLimit;
  serve([&] {
    const auto now = clock.now();
    if (!has_tasks(core) || now >= end) return false;
    // The context waits on the steady clock; a step at a time, so that a
    // virtual clock's end is seen too.
    if (core.io.run_one_for(std::min<Clock::duration>(end - now, kUnwindStep)) == 0 && core.io.stopped()) {
      return false;
    }
    return true;
  });
  // What the ended tasks left ready, such as the unwinding of their frames.
  serve([&] { return clock.now() < end && core.io.poll_one() != 0; });
}

void worker_main(std::shared_ptr<detail::Core> core) {
  serve([&] {
    core->io.run();
    return false;
  });
  bool last_after_stop;
  {
    std::lock_guard lock(core->tasks_mutex);
    last_after_stop = --core->running_workers == 0 && core->stopped;
  }
  // Without a stop the context ran out of work: nothing is left behind.
  if (last_after_stop) finish_cancelled_tasks(*core);
}

}  // namespace

std::size_t default_worker_count() {
  return std::max(zorv_pellux_common::platform::system_platform().usable_cpu_count(), kMinWorkers);
}

Runtime::Runtime(std::shared_ptr<const Clock> clock, Options options) {
  workers_ = options.worker_threads != 0 ? options.worker_threads : default_worker_count();
  core_ = std::make_shared<detail::Core>(std::move(clock), static_cast<int>(workers_), options);
  core_->guard.emplace(core_->io.get_executor());
  core_->running_workers = workers_;  // before any worker can leave
  std::size_t started = 0;
  for (; started < workers_; ++started) {
    auto thread = start_thread("runtime-worker", [core = core_] { worker_main(core); }, {.detached = true});
    if (!thread) {
      logging::error(kTarget, "Cannot start a runtime worker thread", logging::field("error", to_string(thread.error())));
      if (started == 0) throw std::system_error(thread.error().os_code, std::generic_category());
      break;
    }
  }
  {
    std::lock_guard lock(core_->tasks_mutex);
    core_->running_workers -= workers_ - started;
  }
  workers_ = started;
}

Runtime::~Runtime() { shutdown(); }

Runtime::executor_type Runtime::get_executor() const { return core_->io.get_executor(); }

bool Runtime::is_shut_down() const {
  std::lock_guard lock(core_->tasks_mutex);
  return core_->shut_down;
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<detail::TaskEntry>> tasks;
  {
    std::lock_guard lock(core_->tasks_mutex);
    if (core_->shut_down) return;
    core_->shut_down = true;
    for (auto& [id, entry] : core_->tasks) {
      entry->cancel_requested = true;
      if (entry->started) tasks.push_back(entry);
    }
  }
  for (auto& entry : tasks) {
    asio::post(entry->strand, [entry] { entry->signal.emit(asio::cancellation_type::all); });
  }
  // Queued blocking calls end as cancelled; running ones finish on their own.
  core_->pool.stop();

  core_->guard.reset();
  std::unique_lock lock(core_->tasks_mutex);
  const Clock& clock = *core_->clock;
  wait_until(core_->tasks_ended, lock, clock, clock.now() + grace, [&] { return core_->tasks.empty(); });
  // The last worker to leave finishes what the stop interrupts.
  core_->io.stop();
  core_->stopped = true;
}

void set_task_failure_reporter(TaskFailureReporter reporter) noexcept {
  task_failure_reporter.store(reporter, std::memory_order_release);
}

namespace detail {

void ClockWait::cancel() {
  End open = End::open;
  if (end_.compare_exchange_strong(open, End::cancelled)) timer.cancel();
}

void ClockWait::reach() {
  End open = End::open;
  if (end_.compare_exchange_strong(open, End::reached)) timer.expires_at(Clock::time_point::min());
}

bool ClockWait::deadline_reached(std::error_code ec) const {
  // A real clock's timer reports the deadline itself; on a virtual clock's,
  // operation_aborted is also how the wake-up ends it.
  return !ec || (ec == asio::error::operation_aborted && end_.load() == End::reached);
}

std::shared_ptr<ClockWait> clock_wait(const asio::any_io_executor& ex, const Clock& clock,
                                      Clock::time_point deadline) {
  auto wait = std::make_shared<ClockWait>(ex);
  if (deadline == Clock::time_point::max()) return wait;
  auto wake = [weak = std::weak_ptr(wait)] {
    auto rung = weak.lock();
    if (!rung) return;  // the wait is over already
    asio::post(rung->timer.get_executor(), [rung] { rung->reach(); });
  };
  if (!clock.wake_at(deadline, wait, std::move(wake))) wait->timer.expires_at(deadline);
  return wait;
}

}  // namespace detail

asio::awaitable<void> sleep_until(const Clock& clock, Clock::time_point deadline) {
  co_await async_wait_until(co_await asio::this_coro::executor, clock, deadline, asio::use_awaitable);
}

asio::awaitable<void> sleep_for(Clock::duration duration, const Clock& clock) {
  const Clock::time_point now = clock.now();
  // A wait longer than the clock's range never ends, as a timer's does not.
  const Clock::time_point deadline =
      duration >= Clock::time_point::max() - now ? Clock::time_point::max() : now + std::max(duration, Clock::duration{});
  co_await sleep_until(clock, deadline);
}

namespace {
std::mutex process_mutex;
// Never destroyed: the runtime's threads may outlive static destruction.
std::shared_ptr<Runtime>& process_slot() {
  static auto* slot = new std::shared_ptr<Runtime>();
  return *slot;
}
}  // namespace

std::shared_ptr<Runtime> process_runtime() {
  std::lock_guard lock(process_mutex);
  auto& slot = process_slot();
  if (!slot || slot->is_shut_down()) {
    try {
      slot = std::make_shared<Runtime>(real_clock());
    } catch (const std::system_error&) {
      return nullptr;  // logged by the constructor
    }
  }
  return slot;
}

}  // namespace zorv_pellux_common::runtime
