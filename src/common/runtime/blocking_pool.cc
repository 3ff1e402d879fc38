/*
 * Runs blocking jobs on detached threads that all share one State through a shared_ptr, so the
 * threads outlive the pool object. submit queues a job under the mutex and starts a thread only
 * when queued jobs outnumber idle threads and the cap allows. Each thread loops in thread_main: it
 * waits up to the keep-alive on the pool's clock, takes jobs front first, and ends on timeout or
 * stop. stop marks the state stopped, takes the whole queue and refuses each job outside the lock.
 */
#include "common/runtime/blocking_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "common/log/log.h"
#include "common/base/thread_start.h"
#include "common/log/thread_name.h"

namespace zorv_pellux_common::runtime::detail {

namespace {
constexpr std::string_view kTarget = "zorv_pellux_common::runtime";
}  // namespace

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by mutex: all below.
  std::deque<BlockingJob> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopped = false;
  // Set before the first submit, then read only.
  std::shared_ptr<const Clock> clock;
  std::size_t max_threads = 1;
  std::chrono::milliseconds keep_alive{0};
};

BlockingPool::BlockingPool(std::shared_ptr<const Clock> clock, std::size_t max_threads,
                           std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  // A max_threads of 0 becomes 1, so submit can always try to start a thread.
  state_->max_threads = std::max<std::size_t>(1, max_threads);
  state_->keep_alive = keep_alive;
}

void BlockingPool::submit(BlockingJob job) {
  auto& pool = state_;
  std::unique_lock lock(pool->mutex);
  if (pool->stopped) {
    lock.unlock();
    job(aborted_error());
    return;
  }
  pool->jobs.push_back(std::move(job));
  // Example: with 2 idle threads, 3 queued jobs and room under the cap, a third thread starts;
  // with 2 queued jobs, the notify below wakes an idle thread instead.
  if (pool->jobs.size() > pool->idle && pool->threads < pool->max_threads) {
    // Counted before the start, under the lock, so a concurrent submit does not start an extra
    // thread; undone if the start fails.
    ++pool->threads;
    auto started = start_thread("runtime-blocking", [pool] { thread_main(pool); }, {.detached = true});
    if (!started) {
      --pool->threads;
      logging::warn(kTarget, "Cannot start a blocking-pool thread", logging::field("error", to_string(started.error())));
      // The job waits for a thread that is already running; with none, its
      // caller would wait for ever, so it fails now.
      if (pool->threads == 0) {
        BlockingJob refused = std::move(pool->jobs.back());
        pool->jobs.pop_back();
        lock.unlock();
        refused(std::make_exception_ptr(std::system_error(started.error().os_code, std::generic_category())));
        return;
      }
    }
  }
  lock.unlock();
  pool->wake.notify_one();
}

void BlockingPool::stop() {
  std::deque<BlockingJob> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->jobs);
  }
  state_->wake.notify_all();
  // Runs after the lock is released, so the jobs' own work never holds the pool's mutex.
  for (auto& job : dropped) job(aborted_error());
}

void BlockingPool::thread_main(std::shared_ptr<State> pool) {
  std::unique_lock lock(pool->mutex);
  for (;;) {
    // Counted before waiting, so submit sees this thread as free to take a job.
    ++pool->idle;
    const Clock& clock = *pool->clock;
    bool has_work = wait_until(pool->wake, lock, clock, clock.now() + pool->keep_alive,
                               [&] { return pool->stopped || !pool->jobs.empty(); });
    --pool->idle;
    // A timeout with an empty queue ends the thread, and so does stop, even with jobs still
    // queued.
    if (!has_work || pool->stopped) break;
    BlockingJob job = std::move(pool->jobs.front());
    pool->jobs.pop_front();
    lock.unlock();
    job(nullptr);
    job = nullptr;  // drop what the job holds before waiting again
    lock.lock();
  }
  --pool->threads;
}

}  // namespace zorv_pellux_common::runtime::detail
